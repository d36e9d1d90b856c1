#pragma once
// Live targets: domains or addresses the user follows, resolved to addresses and refreshed while a
// capture runs.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "live/live_environment.hpp"
#include "live/live_records.hpp"
#include "live/live_stream_state.hpp"

namespace pathlyra::live {

struct LiveTargetResult {
    std::string input;
    std::vector<std::string> ips;
};

constexpr auto json_record(std::type_identity<LiveTargetResult>) {
    using namespace pathlyra::json;
    return record<LiveTargetResult>("LiveTargetResult", field("input", &LiveTargetResult::input),
                                    field("ips", &LiveTargetResult::ips));
}

// The refusals of a target, with the host or input they name (cut to kTargetEchoCharacters) and the
// resolver's own words (cut to text::kExcerptCharacters).
inline constexpr std::size_t kTargetEchoCharacters = 253;  // the longest name DNS carries
std::string resolve_failed_text(std::string_view host, std::string_view reason);  // DNS 解析失败 '{}': {}
std::string no_address_text(std::string_view host);         // 域名 '{}' 解析结果为空
std::string target_exists_text(std::string_view input);     // 目标 '{}' 已存在
std::string target_not_found_text(std::string_view input);  // 未找到目标: {}

// An address literal without a lookup; else the resolver's answer in text order without repeats; a name
// that does not resolve fails with resolve_failed_text, one without an address with no_address_text.
Result<std::vector<IpAddress>> resolve_target_ips(const LiveEnvironment& environment, std::string_view text);

// A target of the same input is refused with ErrorKind::target_exists: the page takes it for one handed
// over before.
Kinded<LiveTargetResult> add_live_target(LiveStreamState& state, const LiveEnvironment& environment,
                                         const std::string& input);
Status remove_live_target(LiveStreamState& state, const std::string& input);

// One refresh pass: resolves every target without holding the state's lock, then applies the answers
// that changed under it. True when the tracked addresses changed.
bool refresh_target_addresses(LiveStreamState& state, const LiveEnvironment& environment);
// Every refresh period until its run ends.
void dns_refresh_loop(LiveStreamState& state, const LiveEnvironment& environment,
                      std::shared_ptr<const RunSlot::Run> run);

// Replaces tracked_ips with the state's tracked list (skipped when that lock is poisoned).
void store_tracked_ips(LiveStreamState& state, const LiveStreamInner& inner);

}  // namespace pathlyra::live
