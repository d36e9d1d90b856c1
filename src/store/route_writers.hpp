#pragma once
// Writers of finished route traces and route probes: the run, the result row and the hops in one
// transaction, under the run's own start time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/trace_hop.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::store {

struct RouteTraceOutcome {
    std::string scene;
    std::string target;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool reached = false;
    std::vector<records::TraceHop> hops;
    std::optional<std::string> error;
};

// The path scores of a probe as stored.
struct ProbePathSummary {
    double avg_quality_score = 0;
    double min_quality_score = 0;
    std::uint32_t stable_paths = 0;
    std::uint32_t unstable_paths = 0;
};

struct RouteProbeOutcome {
    std::string scene;
    std::string target;
    std::optional<std::string> dest_ip;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint64_t paths_count = 0;
    std::uint64_t unique_paths = 0;
    bool reached = false;
    std::string paths_json;
    std::optional<std::string> anomalies_json;
    ProbePathSummary stats;
    std::optional<std::string> error;
};

// The new run id.
Result<std::string> save_route_trace_result(DataStoreState& state, const RouteTraceOutcome& trace);
Result<std::string> save_route_probe_result(DataStoreState& state, const RouteProbeOutcome& probe);

}  // namespace pathlyra::store
