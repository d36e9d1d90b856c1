#pragma once
// The rows the summary reads over a window [start_ms, end_ms] (inclusive), as typed rows. A row that cannot
// be read is left out and a failing step ends a reading with the rows read so far; only a statement that
// cannot be prepared or bound fails one. Long lists are handed over row by row, or read into storage sized
// by a count first, so that a long window's rows are never copied at a doubling.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/data_store_state.hpp"
#include "store/sample_writers.hpp"
#include "store/sqlite.hpp"
#include "store/table_rows.hpp"

namespace pathlyra::store {

template <class Row>
using RowSink = std::function<void(Row&&)>;

// A connection with the store's settings for a run of window reads.
Result<Connection> open_window_reads(const DataStoreState& state);

enum class WindowCount {
    latency_samples,  // every row, those of sites to which no request was sent among them
    resource_samples,
    speed_results,
    trace_runs,  // fast and precise together
    optical_results,
    live_snapshots,
    live_stream_metrics,  // those of the window's snapshots
    unfinished_runs,      // collection runs of any module started in the window and not completed
};
Result<std::uint64_t> count_in_window(Connection& connection, WindowCount what, std::int64_t start_ms,
                                      std::int64_t end_ms);

// Oldest first, the rows of sites that were pinged. A target that is not UTF-8 or a latency, loss, jitter or
// DNS time that is not a number makes the row unreadable; the time is not read. A row of a site to which no
// request was sent (kLatencyUnmeasuredStatus) is no measurement of the line: it goes to `unsent`, when
// given, whatever else it holds, with its target when that is UTF-8 text.
struct LatencyWindowRow : StoredLatencySample {
    std::optional<double> dns_ms;
};
Status read_latency_window(Connection& connection, std::int64_t start_ms, std::int64_t end_ms,
                           const RowSink<LatencyWindowRow>& take,
                           const RowSink<std::optional<std::string>>& unsent = {});

// Only the two rates are read.
using SpeedWindowRow = StoredSpeedResult;
Result<std::vector<SpeedWindowRow>> speed_window_rows(Connection& connection, std::int64_t start_ms,
                                                      std::int64_t end_ms);

// Oldest first; the time is not read.
using ResourceWindowRow = StoredResourceSample;
Status read_resource_window(Connection& connection, std::int64_t start_ms, std::int64_t end_ms,
                            const RowSink<ResourceWindowRow>& take);

// Oldest first. A measurement that is NULL or not a number is absent, as is an error code that is not
// UTF-8; only the time and the status make a row unreadable. The error message is not read.
using OpticalWindowRow = StoredOpticalResult;
Result<std::vector<OpticalWindowRow>> optical_window_rows(Connection& connection, std::int64_t start_ms,
                                                          std::int64_t end_ms);

// Newest first. A hop count that is not a count within 32 bits is absent.
struct FastTraceWindowRow {
    std::int64_t ts_ms = 0;
    std::string target;
    std::optional<std::uint32_t> total_hops;
    bool reached = false;
};
Result<std::vector<FastTraceWindowRow>> fast_trace_window_rows(Connection& connection, std::int64_t start_ms,
                                                               std::int64_t end_ms);

// Newest first. A quality score that is NULL or not a number is absent.
struct PreciseTraceWindowRow {
    std::int64_t ts_ms = 0;
    std::string target;
    bool reached = false;
    std::optional<double> avg_quality_score;
    std::optional<double> min_quality_score;
    std::int64_t unstable_paths = 0;
};
Result<std::vector<PreciseTraceWindowRow>> precise_trace_window_rows(Connection& connection,
                                                                     std::int64_t start_ms,
                                                                     std::int64_t end_ms);

struct WindowPoint {
    std::int64_t ts_ms = 0;
    double value = 0;
};
enum class WindowSeries { latency, cpu, download };
// One series, oldest first, in storage sized by its table's count for the window.
Result<std::vector<WindowPoint>> window_series(Connection& connection, WindowSeries series,
                                               std::int64_t start_ms, std::int64_t end_ms);

struct SnapshotWindowRow {
    std::int64_t id = 0;
    std::string run_id;
    std::int64_t ts_ms = 0;
};
// A stream row with the snapshot it belongs to. A port beyond 16 bits or a negative byte count makes the
// row unreadable; a domain that is not UTF-8 is absent. Duration and packets are not read.
struct StreamWindowRow : LiveStreamMetricRow {
    std::int64_t snapshot_id = 0;
};

// The window's snapshots and then their stream rows inside one read transaction, so that no stream row of
// a snapshot stored between the two statements arrives without its snapshot and the counts match the rows.
class LiveWindowReading {
  public:
    static Result<LiveWindowReading> begin(Connection& connection, std::int64_t start_ms,
                                           std::int64_t end_ms);

    Result<std::uint64_t> snapshot_count();
    // Oldest first.
    Status snapshots(const RowSink<SnapshotWindowRow>& take);
    Result<std::uint64_t> stream_count();
    // In the table's order.
    Status streams(const RowSink<StreamWindowRow>& take);

  private:
    LiveWindowReading(Connection& connection, Transaction transaction, std::int64_t start_ms,
                      std::int64_t end_ms)
        : connection_(&connection),
          transaction_(std::move(transaction)),
          start_ms_(start_ms),
          end_ms_(end_ms) {}
    Connection* connection_;
    Transaction transaction_;
    std::int64_t start_ms_;
    std::int64_t end_ms_;
};

// Every statement above, for their query plans; and those of them that read the live tables, which only
// the live scene runs.
extern const std::array<std::string_view, 19> kSummaryWindowStatements;
extern const std::array<std::string_view, 4> kLiveWindowStatements;

}  // namespace pathlyra::store
