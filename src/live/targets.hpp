#pragma once
// Live targets: domains or addresses the user follows, resolved to addresses and refreshed while a
// capture runs.
#include <string>
#include <string_view>
#include <vector>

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

// A target that is no address and whose name gave none: kUnresolvedTargetText + "'" + host + "'" +
// kUnresolvedTargetAdvice, as unresolved_target_text words it.
inline constexpr std::string_view kUnresolvedTargetText = "域名 ";
inline constexpr std::string_view kUnresolvedTargetAdvice = " 无法解析，请检查域名拼写和本机 DNS 设置";
std::string unresolved_target_text(std::string_view host);

// An address literal without a lookup; else the resolver's answer in text order without repeats; a name
// that does not resolve (or to no address) fails with unresolved_target_text.
Result<std::vector<IpAddress>> resolve_target_ips(const LiveEnvironment& environment, std::string_view text);

Result<LiveTargetResult> add_live_target(LiveStreamState& state, const LiveEnvironment& environment,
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
