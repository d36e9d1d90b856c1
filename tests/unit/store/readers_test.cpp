/*
 * Checks the chart and history window readers by writing rows with plain SQL and comparing the
 * answers, often as exact JSON text. The fixture first stores one run 'r', under which its helpers
 * insert resource samples, snapshots and the streams of a snapshot; a stream needs the id that the
 * snapshot helper returned. The window reader answers four lists for a scene and a time span, and
 * the tests cover which rows enter, how they are thinned and rounded, and how nulls come out. The
 * clock-time formatter is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include "store/result_readers.hpp"
#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using Readers = StoreTest;

constexpr std::int64_t kHour = 3'600'000;
const std::string kT0 = std::to_string(kStartMs);

class WindowReaders : public StoreTest {
  public:
    void SetUp() override {
        StoreTest::SetUp();
        exec(
            "INSERT INTO collection_runs VALUES ('r', 'live', 'live', 'user_start', 'running', 0, 0, NULL, "
            "NULL)");
    }
    // The numbers are SQL text so that a test can pass any literal. `extra_columns` and
    // `extra_values` must each begin with a comma and match in count. The fixed network rates,
    // divided by 125,000, give the window's rx of 10.0 and tx of 0.5, while the chart passes them
    // through unchanged.
    void resource(std::int64_t ts, std::string cpu = "12.25", std::string used = "4096",
                  std::string total = "16384", std::string extra_columns = "",
                  std::string extra_values = "") {
        exec(
            "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
            "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps" +
            extra_columns + ") VALUES ('r', " + std::to_string(ts) + ", " + cpu + ", " + used + ", " + total +
            ", 1, 2, 1250000, 62500" + extra_values + ")");
    }
    std::int64_t snapshot(std::int64_t ts) {
        exec(
            "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES "
            "('r', " +
            std::to_string(ts) + ", 0, 0)");
        return integer("SELECT MAX(id) FROM live_snapshots");
    }
    void stream(std::int64_t snapshot_id, std::string ip, double kbps, int upload, std::string tcp = "NULL",
                std::string stab = "90") {
        exec(
            "INSERT INTO live_stream_metrics(snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
            "tcp_retrans_pct, "
            "stability_pct, duration_secs, total_packets, total_bytes, is_upload) VALUES (" +
            std::to_string(snapshot_id) + ", NULL, '" + ip + "', 1935, 'tcp', " + std::to_string(kbps) +
            ", " + tcp + ", " + stab + ", 1, 1, 1, " + std::to_string(upload) + ")");
    }
};

TEST_F(WindowReaders, ChartIsStrictlyAfterAndMapsNullsAndZeroMemory) {
    resource(kStartMs, "12.25", "4096", "16384", ", disk_active_pct, gpu_utilization_pct, is_anomaly",
             ", 7, 33, 1");
    // A total of zero would divide by zero; the chart answers 0.0 percent here, while the first
    // row gives 4096 / 16384 = 25.0.
    resource(kStartMs + 1, "50", "1", "0");
    auto points = query_resource_chart(*state_, kStartMs - 1);
    ASSERT_TRUE(points.has_value()) << points.error();
    ASSERT_EQ(points->size(), 2u);
    EXPECT_EQ(json::to_text(*points),
              "[{\"ts_ms\":" + kT0 +
                  ",\"cpu_pct\":12.25,\"memory_pct\":25.0,\"disk_active_pct\":7,\"gpu_pct\":33,"
                  "\"net_rx_bps\":1250000,\"net_tx_bps\":62500,\"is_anomaly\":true},{\"ts_ms\":" +
                  std::to_string(kStartMs + 1) +
                  ",\"cpu_pct\":50.0,\"memory_pct\":0.0,\"disk_active_pct\":null,\"gpu_pct\":null,\"net_rx_"
                  "bps\":1250000,"
                  "\"net_tx_bps\":62500,\"is_anomaly\":false}]");
    EXPECT_EQ(query_resource_chart(*state_, kStartMs)->size(), 1u);
}

TEST_F(WindowReaders, ChartRefusesAStoredValueOfTheWrongType) {
    resource(kStartMs);
    // SQLite stores 12.5 as REAL even in an integer column, and the reader fails as a whole
    // instead of rounding it or leaving the row out.
    exec("UPDATE resource_samples SET memory_used_mb = 12.5");
    auto points = query_resource_chart(*state_, 0);
    ASSERT_FALSE(points.has_value());
    EXPECT_TRUE(points.error().starts_with("chart row read failed: ")) << points.error();
    EXPECT_NE(points.error().find("memory_used_mb"), std::string::npos) << points.error();
}

TEST_F(WindowReaders, EmptyAndBackwardWindowsGiveFourEmptyLists) {
    const std::string empty =
        R"({"latencySamples":[],"liveSnapshots":[],"resourceSamples":[],"speedResults":[]})";
    EXPECT_EQ(*query_history_window(*state_, "live", kStartMs, kStartMs + kHour), empty);
    resource(kStartMs);
    // The stored row lies between the two swapped bounds, so only the backward order keeps it out.
    EXPECT_EQ(*query_history_window(*state_, "normal", kStartMs + 1, kStartMs - 1), empty);
}

TEST_F(WindowReaders, ResourceRowsAreThinnedByWholeHoursAndRounded) {
    // 7 rows in a 3-hour window: N = 3 keeps rows 1, 4 and 7.
    for (int i = 0; i < 7; ++i) resource(kStartMs + i * 1000, i == 0 ? "2.25" : "-2.25");
    // The odd 59,999 ms must not count: the span holds three whole hours, so N stays 3, while
    // rounding up to 4 would keep only rows 1 and 5.
    auto text = query_history_window(*state_, "normal", kStartMs, kStartMs + 3 * kHour + 59'999);
    ASSERT_TRUE(text.has_value()) << text.error();
    auto window = *json::parse(*text);
    ASSERT_EQ(window["resourceSamples"].size(), 3u);
    EXPECT_EQ(window["resourceSamples"][2]["t"], kStartMs + 6000);
    // 2.25 is exact in binary, so this is a true tie at one decimal: it rounds away from zero, to
    // 2.3 here and to -2.3 for the negative rows.
    EXPECT_EQ(json::dump(window["resourceSamples"][0]), "{\"cpu\":2.3,\"mem\":25.0,\"rx\":10.0,\"t\":" + kT0 +
                                                            ",\"time\":\"" + format_hms(kStartMs) +
                                                            "\",\"tx\":0.5}");
    EXPECT_EQ(window["resourceSamples"][1]["cpu"], -2.3);
}

TEST_F(WindowReaders, LatencyMatchesTheSceneByteForByteAndSpeedIgnoresIt) {
    exec(
        "INSERT INTO latency_samples(run_id, ts_ms, scene, target, latency_ms, jitter_ms, packet_loss_pct) "
        "VALUES "
        "('r', " +
        kT0 + ", 'live', 'a.test', 12.345, NULL, NULL), ('r', " + kT0 +
        ", 'normal', 'b.test', 1, 2, 3);"
        "INSERT INTO speed_results(run_id, ts_ms, download_mbps, upload_mbps, latency_ms) VALUES ('r', " +
        kT0 + ", 95.3, NULL, 0)");
    auto live = *json::parse(*query_history_window(*state_, "live", kStartMs, kStartMs));
    EXPECT_EQ(json::dump(live["latencySamples"]),
              "[{\"jitter\":null,\"loss\":null,\"ms\":12.345,\"site\":\"a.test\",\"t\":" + kT0 +
                  ",\"time\":\"" + format_hms(kStartMs) + "\"}]");
    EXPECT_EQ(json::dump(live["speedResults"][0]["dl"]), "95.3");
    EXPECT_TRUE(live["speedResults"][0]["ul"].is_null());
    // The scene is compared as given, without folding case: 'Live' matches no latency row, but the
    // speed list takes no notice of the scene.
    auto capital = *json::parse(*query_history_window(*state_, "Live", kStartMs, kStartMs));
    EXPECT_TRUE(capital["latencySamples"].empty());
    EXPECT_EQ(capital["speedResults"].size(), 1u);
}

// The analysis sees every row of the scene of a site that was pinged, one that lost every request among them
// (also an earlier release's row of a site to which nothing was sent, which looked the same), and none of a
// site to which no request was sent ("unmeasured": a refused host, or an earlier build's name that did not
// resolve).
TEST_F(WindowReaders, LatencyRowsOfPingedSitesLostOnesIncluded) {
    exec(
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms, jitter_ms, packet_loss_pct, status) "
        "VALUES ('r', " +
        kT0 + ", 'nx.test', 0, 0, 100, 'unmeasured'), ('r', " + kT0 + ", 'a.test', 20, 1, 0, 'ok'), ('r', " +
        kT0 + ", '10.9.9.9', 0, 0, 100, 'error'), ('r', " + kT0 + ", 'b.test', 30, 1, 0, NULL)");
    auto window = *json::parse(*query_history_window(*state_, "normal", kStartMs, kStartMs));
    std::vector<std::string> seen;
    for (const auto& row : window["latencySamples"])
        seen.push_back(row["site"].get<std::string>() + " " + json::dump(row["loss"]));
    EXPECT_EQ(seen, (std::vector<std::string>{"a.test 0.0", "10.9.9.9 100.0", "b.test 0.0"}));
    EXPECT_EQ(json::dump(window["latencySamples"][1]),
              R"({"jitter":0.0,"loss":100.0,"ms":0.0,"site":"10.9.9.9","t":)" + kT0 + R"(,"time":")" +
                  format_hms(kStartMs) + R"("})");
}

TEST_F(WindowReaders, PushStreamSeriesCountsOnlyUploadStreamsAveragingAThousand) {
    auto first = snapshot(kStartMs);
    stream(first, "10.0.0.1", 1500, 1, "0.125", "80");
    stream(first, "10.0.0.2", 999.9, 1);  // upload, but averages below 1000
    stream(first, "10.0.0.3", 5000, 0);   // never an upload
    auto second = snapshot(kStartMs + 1000);
    stream(second, "10.0.0.1", 500, 0, "NULL", "95");  // the push stream's row counts even when not upload
    snapshot(kStartMs + 2000);                         // no streams at all
    auto series = *json::parse(*query_history_window(*state_, "live", kStartMs, kStartMs + kHour));
    ASSERT_EQ(series["liveSnapshots"].size(), 3u);
    EXPECT_EQ(json::dump(series["liveSnapshots"][0]),
              "{\"kbps\":1500.0,\"stab\":80.0,\"streams\":1,\"t\":" + kT0 + ",\"tcpRtx\":0.13,\"time\":\"" +
                  format_hms(kStartMs) + "\",\"udpLoss\":null}");
    EXPECT_EQ(series["liveSnapshots"][1]["kbps"], 500.0);
    EXPECT_EQ(json::dump(series["liveSnapshots"][2]),
              "{\"kbps\":0.0,\"stab\":null,\"streams\":0,\"t\":" + std::to_string(kStartMs + 2000) +
                  ",\"tcpRtx\":null,\"time\":\"" + format_hms(kStartMs + 2000) + "\",\"udpLoss\":null}");
    auto normal = *json::parse(*query_history_window(*state_, "normal", kStartMs, kStartMs + kHour));
    EXPECT_TRUE(normal["liveSnapshots"].empty());
}

// The clock runs at a fixed eight hours ahead of UTC, so 0 gives 08:00:00 and 57,600,000 ms (16
// hours) wraps to midnight. Seconds are floored: -1 ms belongs to the second before, 07:59:59,
// where truncation toward zero would give 08:00:00. At the ends of the 64-bit range the answer is
// question marks.
TEST(FormatHms, FixedOffsetAndFloorDivision) {
    struct Case {
        std::int64_t ms;
        std::string_view text;
    };
    const Case cases[] = {{0, "08:00:00"},
                          {3'600'000, "09:00:00"},
                          {-1, "07:59:59"},
                          {57'599'999, "23:59:59"},
                          {57'600'000, "00:00:00"},
                          {kStartMs, "04:26:40"},
                          {std::numeric_limits<std::int64_t>::max(), "??:??:??"},
                          {std::numeric_limits<std::int64_t>::min(), "??:??:??"}};
    for (const auto& c : cases) EXPECT_EQ(format_hms(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace pathlyra::store::testing
