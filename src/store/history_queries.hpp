#pragma once
// The assistant's reads of stored measurements, as typed rows: the raw metric rows, the route trace runs,
// the optical results, the live snapshots with their push streams, and the newest precise trace of a
// target. Each opens its own connection for the call. Texts that reach the assistant are checked to be
// UTF-8 where the reader says so.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/data_store_state.hpp"
#include "store/table_rows.hpp"

namespace pathlyra::store {

// ---- raw metric rows: the window's first `limit` rows, oldest first; a row that does not read fails it

// Every row, whatever its status (kLatencyLostStatus, kLatencyUnmeasuredStatus, "ok"); a status that is
// not UTF-8 text is absent.
struct LatencyMetricRow : StoredLatencySample {
    std::optional<std::string> status;
};
Result<std::vector<LatencyMetricRow>> query_latency_metrics(const DataStoreState& state,
                                                            std::int64_t start_ms, std::int64_t end_ms,
                                                            std::int64_t limit);

using SpeedMetricRow = StoredSpeedResult;
Result<std::vector<SpeedMetricRow>> query_speed_metrics(const DataStoreState& state, std::int64_t start_ms,
                                                        std::int64_t end_ms, std::int64_t limit);

using ResourceMetricRow = StoredResourceSample;
Result<std::vector<ResourceMetricRow>> query_resource_metrics(const DataStoreState& state,
                                                              std::int64_t start_ms, std::int64_t end_ms,
                                                              std::int64_t limit);

// ---- the readers below leave out a row that does not read (a target, status or id that is not UTF-8
// among them) and end a list at a failing step with the rows read so far

using FastTraceRun = StoredFastTrace;
struct PreciseTraceRun {
    std::int64_t ts_ms = 0;
    std::string target;
    std::optional<std::string> dest_ip;
    std::int64_t paths_count = 0;
    std::int64_t unique_paths = 0;
    std::optional<double> avg_quality_score;
    std::optional<double> min_quality_score;
    std::int64_t stable_paths = 0;
    std::int64_t unstable_paths = 0;
    bool reached = false;
};
struct TraceRuns {
    std::vector<FastTraceRun> fast;
    std::vector<PreciseTraceRun> precise;
};
// Each asked mode's newest `limit` runs of the window, newest first, of one target when given.
Result<TraceRuns> query_trace_runs(const DataStoreState& state, std::int64_t start_ms, std::int64_t end_ms,
                                   const std::optional<std::string>& target, bool fast, bool precise,
                                   std::int64_t limit);

using OpticalHistoryRow = StoredOpticalResult;
// The window's newest `limit` results, newest first.
Result<std::vector<OpticalHistoryRow>> query_optical_history(const DataStoreState& state,
                                                             std::int64_t start_ms, std::int64_t end_ms,
                                                             std::int64_t limit);

// A snapshot with the totals of its push streams: the stream keys (domain, a missing one read as empty;
// ip; port) with an upload row and 1000 kbps or more on average over the rows considered.
struct LiveSnapshotTotals {
    std::int64_t id = 0;
    std::string run_id;
    std::int64_t ts_ms = 0;
    double total_bitrate_kbps = 0;
    std::int64_t active_target_count = 0;
};
using LiveStreamRow = StoredStreamMetric;
struct LiveHistory {
    std::vector<LiveSnapshotTotals> snapshots;  // newest first
    // The push rows of the listed snapshots; none unless asked for and there are snapshots.
    std::optional<std::vector<LiveStreamRow>> streams;
};
// The window's newest `limit` snapshots (push streams judged over their rows); texts checked to be UTF-8.
Result<LiveHistory> query_live_history(const DataStoreState& state, std::int64_t start_ms,
                                       std::int64_t end_ms, std::int64_t limit, bool include_streams);

struct PushWindow {
    std::vector<LiveSnapshotTotals> snapshots;  // oldest first
    std::vector<LiveStreamRow> streams;         // read only when there are snapshots
};
// Every snapshot of the window and its push rows (push streams judged over the whole window), in one read
// transaction so that the rows are those of exactly the snapshots listed. Texts are taken as stored.
Result<PushWindow> read_push_window(const DataStoreState& state, std::int64_t start_ms, std::int64_t end_ms);

// A stored precise trace run in full; the JSON columns as stored.
struct ProbeResultRecord : StoredPreciseTrace {
    std::optional<std::string> paths_json;
    std::optional<std::string> anomalies_json;
};
// The newest run stored for the target at or after `since_ms`; none when there is none. A column that
// does not read fails it.
Result<std::optional<ProbeResultRecord>> newest_probe_result(const DataStoreState& state,
                                                             const std::string& target,
                                                             std::int64_t since_ms);

}  // namespace pathlyra::store
