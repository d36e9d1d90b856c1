/*
 * Runs the store's sample writers against a test database and reads the stored rows back with SQL.
 * The latency and speed writers record a collection run themselves, while the live and resource
 * writers take the id of a run that must already exist. Those four report true when they wrote and
 * false when they had nothing to write or the interval since the last write had not passed; a
 * database failure comes back as an error string. Time comes from the fixture's clock, which moves
 * only when a test advances it, so timestamps and interval limits can be checked to the
 * millisecond.
 */
#include "store/sample_writers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "store/runs.hpp"
#include "store/settings.hpp"
#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using SampleWriters = StoreTest;

// Designated initialisers are evaluated in order, so the name is built from the url before the url
// is moved from. Swapping those two would leave the name reading a moved-from string.
records::LatencySiteResult site(std::string url, double loss, std::optional<double> dns = std::nullopt) {
    return {.name = "name-of-" + url,
            .url = std::move(url),
            .avg_ms = 12.5,
            .min_ms = 10,
            .max_ms = 15,
            .jitter_ms = 1.25,
            .packet_loss_pct = loss,
            .dns_ms = dns};
}

// The three absent optionals let a test check that they are stored as NULL, and only the ip
// varies, so a trigger condition can pick out one stream.
LiveStreamMetricRow stream(std::string ip) {
    return {.domain = std::nullopt,
            .ip = std::move(ip),
            .port = 1935,
            .protocol = "RTMP",
            .bitrate_kbps = 2500,
            .tcp_retrans_pct = 0.5,
            .udp_loss_pct = std::nullopt,
            .stability_pct = 99,
            .rtt_ms = 20,
            .jitter_ms = std::nullopt,
            .duration_secs = 60,
            .total_packets = 1000,
            .total_bytes = 1'000'000,
            .is_upload = true};
}

// Callers pass small distinct timestamps as labels, which later show which of several calls were
// really stored.
ResourceSampleRow resource(std::int64_t ts) {
    return {.timestamp_ms = ts,
            .cpu_overall_pct = 12.5f,
            .memory_used_mb = 4096,
            .memory_total_mb = 16384,
            .disk_used_gb = 100,
            .disk_total_gb = 500,
            .net_rx_bytes_per_sec = 1'250'000,
            .net_tx_bytes_per_sec = 62'500,
            .cpu_top = {},
            .memory_top = {},
            .gpu_utilization_pct = std::nullopt,
            .disk_active_pct = std::nullopt};
}

TEST_F(SampleWriters, LatencyRowsShareOneTimeAndTakeUrlAndLossStatus) {
    // A site that lost every request is told from one to which none was sent (the result says why).
    records::LatencySiteResult unsent = site("-nx.test", 100.0);
    // Loss is 100 both here and for a.test, so the error text is what must turn the status from
    // error into unmeasured.
    unsent.error = "主机地址无效：地址为空或以“-”开头";
    // The losses sit around the limit: 100.0 gives error and 99.9 still gives ok. NAN is expected
    // to be ok as well; ordered comparisons with NaN are false, so a check written as "not below
    // 100" would wrongly make it an error.
    std::vector<records::LatencySiteResult> sites = {site("a.test", 100.0), site("b.test", 99.9, 3.5),
                                                     site("c.test", NAN), unsent};
    auto saved = save_latency_samples(*state_, "LIVE", sites);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(*saved);
    // The scene was passed as "LIVE" and must be stored in lower case. Ordering by id also shows
    // that rows keep the order of the input list.
    EXPECT_EQ(column("SELECT target || ' ' || status || ' ' || scene FROM latency_samples ORDER BY id"),
              (std::vector<std::string>{"a.test error live", "b.test ok live", "c.test ok live",
                                        "-nx.test unmeasured live"}));
    EXPECT_EQ(count("latency_samples", "ts_ms = " + std::to_string(kStartMs)), 4);
    EXPECT_EQ(column("SELECT dns_ms FROM latency_samples ORDER BY id")[0], "NULL");
    // One run covers all four sites, and its start and end are equal because the clock stands
    // still during the call.
    EXPECT_EQ(
        column("SELECT id || ' ' || module || ' ' || trigger || ' ' || status || ' ' || started_at_ms || ' ' "
               "|| ended_at_ms FROM collection_runs"),
        std::vector<std::string>{"run_latency_" + std::to_string(kStartMs) +
                                 "_1 latency module_poll completed " + std::to_string(kStartMs) + " " +
                                 std::to_string(kStartMs)});
}

TEST_F(SampleWriters, EmptyLatencyListWritesNothing) {
    auto saved = save_latency_samples(*state_, "normal", {});
    ASSERT_TRUE(saved.has_value());
    // An empty list is a success that wrote nothing, so the result holds false rather than an
    // error, and no run without samples is left behind.
    EXPECT_FALSE(*saved);
    EXPECT_EQ(count("collection_runs"), 0);
}

TEST_F(SampleWriters, SpeedResultStoresRawJsonAndNullTarget) {
    auto saved = save_speed_result(*state_, "normal", {95.3, 31.0, 0.0, 0.0});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // Whole numbers keep their decimal point in the JSON, so 31 is stored as 31.0.
    EXPECT_EQ(column("SELECT raw_json FROM speed_results"),
              std::vector<std::string>{
                  R"({"download_mbps":95.3,"upload_mbps":31.0,"latency_ms":0.0,"jitter_ms":0.0})"});
    EXPECT_EQ(count("speed_results", "target IS NULL AND ts_ms = " + std::to_string(kStartMs)), 1);
    EXPECT_EQ(count("collection_runs", "module = 'speed' AND started_at_ms = ended_at_ms"), 1);
}

// Each writer call is all or nothing: a failing statement anywhere leaves no run and no rows of the call,
// and the module's throttle is not marked.
TEST_F(SampleWriters, FailedWriteLeavesNothingOfTheCall) {
    // Both runs are made before any trigger exists, since the live and resource cases need a valid
    // run id to get as far as the insert that is meant to fail.
    auto live_run = create_live_run(*state_, "live");
    auto resource_run = create_resource_run(*state_, "normal");
    ASSERT_TRUE(live_run && resource_run);

    // The when text is the trigger's SQL condition on the new row, with "1" matching every insert.
    // The prefix is what the writer puts before the database message, and untouched lists the
    // tables whose row counts must not change.
    struct Case {
        std::string table, when, prefix;
        std::function<Result<bool>()> write;
        std::vector<std::string> untouched;
    };
    std::vector<Case> cases = {
        {"speed_results",
         "1",
         "failed to insert speed result: ",
         [&] {
             return save_speed_result(*state_, "normal", {1, 2, 3, 4});
         },
         {"collection_runs", "speed_results"}},
        {"collection_runs",
         "NEW.module = 'speed'",
         "failed to insert collection_run: ",
         [&] {
             return save_speed_result(*state_, "normal", {1, 2, 3, 4});
         },
         {"collection_runs", "speed_results"}},
        {"latency_samples",
         "NEW.target = 'c.test'",
         "failed to insert latency sample: ",
         [&] {
             // The third row fails after a.test and b.test were accepted, so those two and the run
             // must be undone.
             std::vector sites = {site("a.test", 0), site("b.test", 0), site("c.test", 0)};
             return save_latency_samples(*state_, "normal", sites);
         },
         {"collection_runs", "latency_samples"}},
        {"live_stream_metrics",
         "NEW.ip = '10.0.0.3'",
         "failed to insert live stream metric: ",
         [&] {
             // Only the third stream fails, so the snapshot row and the first two streams have to
             // be rolled back with it.
             return save_live_snapshot(
                 *state_, *live_run,
                 {kStartMs, 7500, 3, {stream("10.0.0.1"), stream("10.0.0.2"), stream("10.0.0.3")}});
         },
         {"live_snapshots", "live_stream_metrics"}},
        {"resource_samples",
         "1",
         "failed to insert resource sample: ",
         [&] { return save_resource_sample(*state_, *resource_run, resource(kStartMs), false); },
         {"resource_samples"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Counts are compared with their earlier values rather than with zero, because
        // collection_runs already holds the runs created above.
        std::map<std::string, std::int64_t> before;
        for (const auto& table : c.untouched) before[table] = count(table);
        fail_inserts(c.table, "injected failure", c.when);
        auto result = c.write();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.prefix + "injected failure");
        for (const auto& table : c.untouched) EXPECT_EQ(count(table), before[table]) << table;
        // A trigger left in place would break later steps: the one on resource_samples matches
        // every insert and would fail the final resource save below.
        exec("DROP TRIGGER fail_" + c.table);
    }
    // The live and resource calls failed, so the next ones are due at once.
    auto live = save_live_snapshot(*state_, *live_run, {kStartMs, 0, 0, {}});
    ASSERT_TRUE(live.has_value()) << live.error();
    // A snapshot with no streams is still written and reports true, unlike an empty latency list.
    EXPECT_TRUE(*live);
    EXPECT_TRUE(*save_resource_sample(*state_, *resource_run, resource(kStartMs), false));
}

TEST_F(SampleWriters, LiveSnapshotIsThrottledByTheLiveInterval) {
    // The first value is the live interval in seconds and the second the resource interval. They
    // differ so that using the wrong one would fail the checks below.
    ASSERT_TRUE(set_data_persistence_settings(*state_, {4, 6}));
    auto run = *create_live_run(*state_, "live");
    // The snapshot's own time is 500 ms behind the clock, which shows that ts_ms comes from the
    // row and not from the moment of saving.
    LiveSnapshotRow snapshot{kStartMs - 500, 5000, 2, {stream("10.0.0.1"), stream("10.0.0.2")}};
    EXPECT_TRUE(*save_live_snapshot(*state_, run, snapshot));
    // At 3999 ms the call is refused and at 4000 ms it is accepted, so the limit is inclusive. The
    // refused call must not restart the interval, or the next one would be refused too.
    clock_.advance(3'999);
    EXPECT_FALSE(*save_live_snapshot(*state_, run, snapshot));
    clock_.advance(1);
    EXPECT_TRUE(*save_live_snapshot(*state_, run, snapshot));
    EXPECT_EQ(count("live_snapshots", "ts_ms = " + std::to_string(kStartMs - 500) +
                                          " AND interface_name IS NULL AND targets_json IS NULL"),
              2);
    // Two accepted snapshots with two streams each give four rows.
    EXPECT_EQ(count("live_stream_metrics", "is_upload = 1 AND domain IS NULL AND udp_loss_pct IS NULL"), 4);
}

TEST_F(SampleWriters, AnomalyBypassesTheResourceIntervalAndRestartsIt) {
    ASSERT_TRUE(set_data_persistence_settings(*state_, {10, 9}));
    auto run = *create_resource_run(*state_, "normal");
    EXPECT_TRUE(*save_resource_sample(*state_, run, resource(1), false));
    clock_.advance(1000);
    EXPECT_FALSE(*save_resource_sample(*state_, run, resource(2), false));
    EXPECT_TRUE(*save_resource_sample(*state_, run, resource(3), true));
    // This is 9999 ms after the first sample but only 8999 ms after the anomaly. The refusal
    // therefore proves that the anomaly restarted the 9 second interval; one more millisecond
    // makes the next sample due.
    clock_.advance(8999);
    EXPECT_FALSE(*save_resource_sample(*state_, run, resource(4), false));
    clock_.advance(1);
    EXPECT_TRUE(*save_resource_sample(*state_, run, resource(5), false));
    // Timestamps 2 and 4 are missing because those calls were throttled. Empty top lists are
    // stored as [] and not as NULL.
    EXPECT_EQ(column("SELECT ts_ms || ':' || is_anomaly || ':' || cpu_top_json || ':' || "
                     "IFNULL(gpu_utilization_pct, 'NULL') FROM resource_samples ORDER BY id"),
              (std::vector<std::string>{"1:0:[]:NULL", "3:1:[]:NULL", "5:0:[]:NULL"}));
}

TEST_F(SampleWriters, ResourceTopListsAreWrittenAsTheMonitorWritesThem) {
    auto run = *create_resource_run(*state_, "normal");
    auto sample = resource(1);
    // The 0.1f matters: widened to double it would print as 0.10000000149011612, while the stored
    // JSON must read 0.1.
    sample.cpu_top = {{"chrome", 42, 12.5f, 512}, {"obs", 7, 0.1f, 64}};
    sample.gpu_utilization_pct = 33;
    sample.disk_active_pct = 4;
    ASSERT_TRUE(save_resource_sample(*state_, run, sample, false).has_value());
    EXPECT_EQ(column("SELECT cpu_top_json FROM resource_samples"),
              std::vector<std::string>{R"([{"name":"chrome","pid":42,"cpu_usage":12.5,"memory_mb":512},)"
                                       R"({"name":"obs","pid":7,"cpu_usage":0.1,"memory_mb":64}])"});
    EXPECT_EQ(count("resource_samples",
                    "gpu_utilization_pct = 33 AND disk_active_pct = 4 AND memory_top_json = '[]'"),
              1);
}

TEST_F(SampleWriters, SampleForAClearedRunIsRefusedByTheForeignKey) {
    // No run has this id. The first call of a kind is not throttled, so it reaches the insert, and
    // the error prefix shows that the key is checked at that statement.
    auto result = save_resource_sample(*state_, "run_resource_1_999", resource(1), false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "failed to insert resource sample: FOREIGN KEY constraint failed");
    auto live = save_live_snapshot(*state_, "run_live_1_999", {1, 0, 0, {}});
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error(), "failed to insert live snapshot: FOREIGN KEY constraint failed");
}

TEST_F(SampleWriters, OpticalResultReturnsRowIdAndStoresAbsentValuesAsNull) {
    OpticalMetrics metrics;
    metrics.optical_power_rx = -18.5;
    metrics.error_message = "timeout";
    // This writer returns the new row's id instead of a bool. Two calls at the same clock time
    // both store a row, so no interval applies here.
    auto first = insert_optical_result(*state_, "203.0.113.5", std::nullopt, "failed", metrics, "{}");
    auto second = insert_optical_result(*state_, std::nullopt, "3/1", "ok", {}, "{\"a\":1}");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second, *first + 1);
    // Only the first row can match, since the second has port 3/1 and no metrics.
    EXPECT_EQ(count("optical_results",
                    "port IS NULL AND optical_power_rx = -18.5 AND optical_power_tx IS NULL AND "
                    "error_code IS NULL AND error_message = 'timeout'"),
              1);
    // Without a condition the trigger rejects every insert, so it is added only after the two good
    // rows are in.
    fail_inserts("optical_results", "full");
    auto failed = insert_optical_result(*state_, std::nullopt, std::nullopt, "ok", {}, "{}");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "failed to insert optical_results: full");
}

}  // namespace
}  // namespace pathlyra::store::testing
