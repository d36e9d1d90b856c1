// The summary's window reads over a real history file: which rows each count and series takes at the
// window's edges, and what a failed count says where the summary would read an empty table.
#include "store/summary_window_reads.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

class SummaryWindowReads : public StoreTest {
  public:
    // Rows need no run of their own.
    void rows(const std::string& sql) { exec("PRAGMA foreign_keys = OFF; " + sql); }
    // Rows at the window's two edges and one just outside each; `row` makes the VALUES of one at ts.
    void around_window(const std::string& insert_head, const std::function<std::string(std::int64_t)>& row) {
        // Two of the four rows lie inside a window closed at both ends, so a correct count is 2.
        // An excluded edge would give 1 or 0, a window too wide 3 or 4.
        for (std::int64_t ts : {kStart - 1, kStart, kEnd, kEnd + 1}) rows(insert_head + " VALUES " + row(ts));
    }
    // Returns the new row's id by taking the highest one, which relies on ids growing with each
    // insert. last_insert_rowid() would not do here, as it is kept per connection and integer()
    // opens its own.
    std::int64_t snapshot_at(std::int64_t ts) {
        rows(
            "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES ('r', " +
            std::to_string(ts) + ", 0, 0)");
        return integer("SELECT MAX(id) FROM live_snapshots");
    }
    // The row carries no time of its own; it belongs to a window only through its snapshot's
    // ts_ms.
    void stream_of(std::int64_t snapshot_id) {
        rows(
            "INSERT INTO live_stream_metrics(snapshot_id, ip, port, protocol, bitrate_kbps, stability_pct, "
            "duration_secs, total_packets, total_bytes, is_upload) VALUES (" +
            std::to_string(snapshot_id) + ", '1.2.3.4', 1935, 'tcp', 1, 1, 1, 1, 1, 1)");
    }

    static constexpr std::int64_t kStart = kStartMs;
    static constexpr std::int64_t kEnd = kStartMs + 60'000;
};

std::string at(std::int64_t ts) {
    return std::to_string(ts);
}

// The tables are filled first and then counted over one connection. Each expected number depends
// on the rows above it, so a row added to a table here also changes its entry in `cases`.
TEST_F(SummaryWindowReads, EveryCountTakesBothEdgesOfTheWindowAndNothingBeyond) {
    around_window("INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms)",
                  [](std::int64_t ts) { return "('r', " + at(ts) + ", 'a', 1)"; });
    around_window(
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps)",
        [](std::int64_t ts) { return "('r', " + at(ts) + ", 1, 1, 2, 1, 2, 1, 1)"; });
    around_window("INSERT INTO speed_results(run_id, ts_ms, download_mbps)",
                  [](std::int64_t ts) { return "('r', " + at(ts) + ", 1)"; });
    // Each of the four traces gets a run id of its own, 'f' followed by its time, where the tables
    // above share 'r'.
    around_window("INSERT INTO route_trace_results(run_id, ts_ms, target)",
                  [](std::int64_t ts) { return "('f" + at(ts) + "', " + at(ts) + ", 't')"; });
    // One precise run inside: the trace count adds both tables.
    rows(
        "INSERT INTO route_probe_results(run_id, ts_ms, target, paths_json) VALUES "
        "('p', " +
        at(kEnd) + ", 't', '[]')");
    around_window("INSERT INTO optical_results(ts_ms, status, raw_json)",
                  [](std::int64_t ts) { return "(" + at(ts) + ", 'ok', '{}')"; });
    // Remembers the snapshot at kEnd, so that a second stream can be hung on a snapshot that is
    // inside the window.
    std::int64_t at_end = 0;
    for (std::int64_t ts : {kStart - 1, kStart, kEnd, kEnd + 1}) {
        std::int64_t id = snapshot_at(ts);
        if (ts == kEnd) at_end = id;
        stream_of(id);
    }
    stream_of(at_end);  // stream rows are counted, not the snapshots that have some
    // Runs are counted by their start, completed ones left out whatever their time.
    exec("INSERT INTO collection_runs VALUES ('c', 'speed', 'normal', 'user_start', 'completed', " +
         at(kStart) + ", NULL, NULL, NULL), ('s', 'speed', 'normal', 'user_start', 'stopped', " + at(kEnd) +
         ", NULL, NULL, NULL), ('o', 'speed', 'normal', 'user_start', 'running', " + at(kEnd + 1) +
         ", NULL, NULL, NULL), ('e', 'speed', 'normal', 'user_start', 'failed', " + at(kStart) +
         ", NULL, NULL, NULL)");

    // Where the number is not simply the two edge rows: trace_runs is 2 fast rows plus the precise
    // one at kEnd, 3. live_stream_metrics is one stream at kStart plus two at kEnd, 3, while
    // live_snapshots stays 2. unfinished_runs is 's' at kEnd and 'e' at kStart, 2; 'o' starts a
    // millisecond too late and 'c' is completed.
    const struct {
        WindowCount what;
        std::uint64_t expected;
    } cases[] = {
        {WindowCount::latency_samples, 2},     {WindowCount::resource_samples, 2},
        {WindowCount::speed_results, 2},       {WindowCount::trace_runs, 3},
        {WindowCount::optical_results, 2},     {WindowCount::live_snapshots, 2},
        {WindowCount::live_stream_metrics, 3}, {WindowCount::unfinished_runs, 2},
    };
    auto connection = connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.what));
        auto counted = count_in_window(connection, c.what, kStart, kEnd);
        ASSERT_TRUE(counted.has_value()) << counted.error();
        EXPECT_EQ(*counted, c.expected);
        // An inverted window has to count as zero, not fail. The fallback 99 turns an error into a
        // mismatch, where a fallback of 0 would let it pass.
        EXPECT_EQ(count_in_window(connection, c.what, kEnd, kStart).value_or(99), 0u);  // inverted
    }
}

// The later latency row is inserted first, so the expected order can only come from sorting by
// time and not from the order of insertion.
TEST_F(SummaryWindowReads, EachSeriesReadsItsOwnColumnOldestFirstAndSkipsRowsWithoutIt) {
    rows("INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('r', " + at(kEnd) +
         ", 'a', 30), ('r', " + at(kStart) + ", 'a', 10)");
    // The row with 99 lies one millisecond past the end, so its value must not show up in the cpu
    // series.
    rows(
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('r', " +
        at(kStart + 5) + ", 55, 1, 2, 1, 2, 1, 1), ('r', " + at(kEnd + 1) + ", 99, 1, 2, 1, 2, 1, 1)");
    // All three rows are inside the window and have an upload of 5, so a series reading the wrong
    // column would return fives. Only the middle row has a usable download, which leaves the
    // single point 300.
    rows("INSERT INTO speed_results(run_id, ts_ms, download_mbps, upload_mbps) VALUES ('r', " + at(kStart) +
         ", NULL, 5), ('r', " + at(kStart + 1) + ", 300, 5), ('r', " + at(kStart + 2) + ", 'fast', 5)");

    const struct {
        WindowSeries series;
        std::vector<std::pair<std::int64_t, double>> expected;
    } cases[] = {
        {WindowSeries::latency, {{kStart, 10}, {kEnd, 30}}},
        {WindowSeries::cpu, {{kStart + 5, 55}}},
        // NULL is left out by the statement; text where a rate belongs makes the row unreadable
        {WindowSeries::download, {{kStart + 1, 300}}},
    };
    auto connection = connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.series));
        auto points = window_series(connection, c.series, kStart, kEnd);
        ASSERT_TRUE(points.has_value()) << points.error();
        // Points become pairs so that one comparison covers times, values, order and number of
        // points.
        std::vector<std::pair<std::int64_t, double>> read;
        for (const WindowPoint& point : *points) read.emplace_back(point.ts_ms, point.value);
        EXPECT_EQ(read, c.expected);
    }
}

// Each of the three ways to read the window must report the failure. The test also relies on
// connect() not bringing the dropped table back when it reopens the file.
TEST_F(SummaryWindowReads, AMissingTableIsAnErrorNotAnEmptyWindow) {
    exec("DROP TABLE latency_samples");
    auto connection = connect();
    auto counted = count_in_window(connection, WindowCount::latency_samples, kStart, kEnd);
    ASSERT_FALSE(counted.has_value());
    EXPECT_NE(counted.error().find("latency_samples"), std::string::npos) << counted.error();
    // Counts the rows handed to the callback; it must still be 0 at the end, as a failed read may
    // not deliver rows first.
    int taken = 0;
    EXPECT_FALSE(read_latency_window(connection, kStart, kEnd, [&](LatencyWindowRow&&) { ++taken; }));
    EXPECT_FALSE(window_series(connection, WindowSeries::latency, kStart, kEnd).has_value());
    EXPECT_EQ(taken, 0);
}

// The two stream rows differ only in snapshot_id, so the one that comes back was chosen by its
// snapshot's time: kStart - 1 is out, kEnd is in.
TEST_F(SummaryWindowReads, LiveReadingListsOnlyTheStreamRowsOfTheWindowsSnapshots) {
    std::int64_t before = snapshot_at(kStart - 1);
    std::int64_t inside = snapshot_at(kEnd);
    for (std::int64_t id : {before, inside}) {
        rows(
            "INSERT INTO live_stream_metrics(snapshot_id, domain, ip, port, "
            "protocol, bitrate_kbps, stability_pct, duration_secs, total_packets, total_bytes, is_upload) "
            "VALUES (" +
            std::to_string(id) + ", CAST(X'FF' AS TEXT), '1.2.3.4', 1935, 'tcp', 2500, 90, 1, 1, 7, 1)");
    }
    auto connection = connect();
    auto reading = LiveWindowReading::begin(connection, kStart, kEnd);
    ASSERT_TRUE(reading.has_value()) << reading.error();
    // The fallback 0 differs from the expected 1, so a failed count cannot pass here.
    EXPECT_EQ(reading->snapshot_count().value_or(0), 1u);
    EXPECT_EQ(reading->stream_count().value_or(0), 1u);
    std::vector<std::int64_t> snapshots;
    ASSERT_TRUE(reading->snapshots([&](SnapshotWindowRow&& row) { snapshots.push_back(row.id); }));
    EXPECT_EQ(snapshots, std::vector<std::int64_t>{inside});
    std::vector<StreamWindowRow> streams;
    ASSERT_TRUE(reading->streams([&](StreamWindowRow&& row) { streams.push_back(std::move(row)); }));
    // Fatal, because the lines below index streams[0].
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].snapshot_id, inside);
    EXPECT_EQ(streams[0].domain, std::nullopt);  // not UTF-8: absent, the row still read
    EXPECT_EQ(streams[0].total_bytes, 7u);
    EXPECT_TRUE(streams[0].is_upload);
}

}  // namespace
}  // namespace pathlyra::store::testing
