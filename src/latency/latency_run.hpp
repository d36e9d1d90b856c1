#pragma once
// The latency test: each site pinged a number of times, one request after the other, with an event per
// request and per site, and the results stored at the end.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/clock.hpp"
#include "core/event_bus.hpp"
#include "core/json/record.hpp"
#include "core/records/latency_records.hpp"
#include "core/result.hpp"
#include "core/run_slot.hpp"
#include "latency/ping_runner.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::latency {

inline constexpr std::string_view kLatencyPingEvent = "latency_ping";
inline constexpr std::string_view kLatencyTestCancelled = "latency test cancelled";
// A site whose host is empty or begins with "-" is not pinged; its result says why.
inline constexpr std::string_view kUnpingableHostText = "主机地址无效：地址为空或以“-”开头";

// One test measures at most this many sites, one after the other: far more than any scene lists, few
// enough that the run and the results it stores stay bounded.
inline constexpr std::size_t kMaxLatencySites = 100;
inline constexpr std::string_view kTooManySitesText =
    "一次时延检测最多 100 个站点，请在设置页减少启用的站点后重试";

// Payload of "latency_ping".
struct LatencyPingEvent {
    std::string site_name;
    double rtt_ms = 0;  // -1 for a request without a reply
    double avg_ms = 0;
    double min_ms = 0;
    double max_ms = 0;
    double jitter_ms = 0;
    double packet_loss_pct = 0;
    std::uint32_t site_index = 0;
    std::string phase;  // "testing", "site_done" or "all_done"
    // With "site_done": why the site could not be measured at all (its host was refused); left out of the
    // payload otherwise.
    std::optional<std::string> error;
};

constexpr auto json_record(std::type_identity<LatencyPingEvent>) {
    using namespace pathlyra::json;
    return record<LatencyPingEvent>(
        "LatencyPingEvent", field("site_name", &LatencyPingEvent::site_name),
        field("rtt_ms", &LatencyPingEvent::rtt_ms), field("avg_ms", &LatencyPingEvent::avg_ms),
        field("min_ms", &LatencyPingEvent::min_ms), field("max_ms", &LatencyPingEvent::max_ms),
        field("jitter_ms", &LatencyPingEvent::jitter_ms),
        field("packet_loss_pct", &LatencyPingEvent::packet_loss_pct),
        field("site_index", &LatencyPingEvent::site_index), field("phase", &LatencyPingEvent::phase),
        field("error", &LatencyPingEvent::error).omitted_when_absent());
}

// A newer start supersedes the running test; a stop ends it and kills its ping in flight.
struct LatencyTestState {
    RunSlot runs;
};

// What a test takes from its surroundings: registered once at start-up, for the command and the AI layer.
struct LatencyTestEnvironment {
    const Clock* clock = &system_clock();
};

struct LatencyTestContext {
    EventBus& events;
    store::DataStoreState& store;
    LatencyTestState& state;
    PingTool tool{};
    std::chrono::milliseconds pause{200};  // after every request
    const Clock* clock = &system_clock();
    // The caller's own end (an AI tool's time limit): it ends the run as a stop does.
    std::stop_token stop{};
};

struct LatencyTestRequest {
    std::vector<records::LatencySite> sites;
    std::uint32_t request_count = 0;  // 0 counts as 1
    std::uint64_t timeout_secs = 0;   // 0 counts as 1
    std::optional<std::string> scene;
};

// One result per site in site order, or "latency test cancelled" when a stop or a newer start made the
// run stale. Without sites: an empty list, no event, nothing stored. More than kMaxLatencySites: refused
// before the run begins, so that a running test goes on.
Result<std::vector<records::LatencySiteResult>> perform_latency_test(LatencyTestContext& context,
                                                                     const LatencyTestRequest& request);

// One name lookup of the host (port 80), timed: the time when the name gave an address within the limit,
// absent otherwise. It runs on a small pool of its own so that the limit holds even when the resolver
// hangs.
std::optional<double> look_up_name(const std::string& host, std::chrono::milliseconds limit,
                                   const Clock& clock = system_clock());

}  // namespace pathlyra::latency
