// The per-area summaries of a window over a real history file: what each reads, skips and computes.
#include <gtest/gtest.h>

#include "summary_test_support.hpp"

namespace pathlyra::ai::summary {
namespace {

using testing::kHourMs;
using testing::kMinuteMs;
using testing::kT0;

// Adds nothing to the shared store fixture. A test writes rows through the fixture's helpers,
// opens a connection and calls one summary function with a start and an end in milliseconds, both
// of which belong to the window.
class AreaSummaries : public testing::SummaryStoreTest {};

TEST_F(AreaSummaries, LatencyGroupsSitesInByteOrderAndSkipsUnreadableRows) {
    // The arguments after the time are pasted into SQL as literals, so text needs its own quotes
    // and "NULL" is an absent value. They are target, latency, packet loss, jitter and DNS time,
    // as the averages below show.
    latency(kT0, "'b'", "10", "30");
    latency(kT0 + 1, "'a'", "20", "NULL", "2");
    latency(kT0 + 2, "'B'", "30", "NULL", "NULL", "5");
    latency(kT0 + 3, "'a'", "40", "NULL", "4", "7");
    latency(kT0 + 4, "'c'", "99", "'lost'");          // text where a number belongs: skipped whole
    latency(kT0 + 5, "CAST(X'FF61' AS TEXT)", "99");  // a target that is not UTF-8: skipped whole
    latency(kT0 - 1, "'early'", "99");                // outside the window
    auto connection = this->connection();
    // The window ends exactly on the row with the unreadable target, so that row is left out for
    // its content and not for its time.
    auto summary = summarize_latency(connection, kT0, kT0 + 5);
    ASSERT_TRUE(summary);
    // Seven rows were written: one lies before the start and two do not read, which leaves 10, 20,
    // 30 and 40 ms with a mean of 25.
    EXPECT_EQ(summary->sampleCount, 4u);
    EXPECT_EQ(summary->avgMs, 25.0);
    EXPECT_EQ(summary->minMs, 10.0);
    EXPECT_EQ(summary->maxMs, 40.0);
    EXPECT_EQ(summary->p95Ms, 40.0);
    EXPECT_EQ(summary->packetLossPct, 30.0);  // the mean of the present values, not of all rows
    // Two rows carry a jitter, (2 + 4) / 2 = 3, and two a DNS time, (5 + 7) / 2 = 6. Rows with
    // NULL stay out of the divisor.
    EXPECT_EQ(summary->jitterAvgMs, 3.0);
    EXPECT_EQ(summary->dnsAvgMs, 6.0);
    EXPECT_EQ(summary->dnsMaxMs, 7.0);
    // Byte order puts upper case first: 'B' is 0x42, 'a' is 0x61. A locale-aware or case-blind
    // sort would give another order, and the indexes into perSite below depend on this one.
    EXPECT_EQ(summary->sitesTested, (std::vector<std::string>{"B", "a", "b"}));
    ASSERT_EQ(summary->perSite.size(), 3u);
    // Site a holds 20 and 40 ms: mean 30, p95 and maximum 40, jitter (2 + 4) / 2. Its loss is 0
    // because neither row has one, whereas a missing DNS time stays absent instead of becoming 0.
    EXPECT_EQ(summary->perSite[1], (SiteLatency{"a", 30, 40, 40, 0, 3, 2, 7.0}));
    EXPECT_EQ(summary->perSite[0].dnsAvgMs, 5.0);
    EXPECT_EQ(summary->perSite[2].dnsAvgMs, std::nullopt);
}

TEST_F(AreaSummaries, LatencyP95IsTheMaximumUpToTwentyRowsThenTheIndexedValue) {
    for (int i = 1; i <= 20; ++i) latency(kT0 + i, "'s'", std::to_string(i));
    auto connection = this->connection();
    // With 20 rows the index is ⌊20 × 95 / 100⌋ = 19, the last of the sorted values, so p95 and
    // maximum coincide.
    EXPECT_EQ(summarize_latency(connection, kT0, kT0 + 100)->p95Ms, 20.0);
    // Written after the connection was opened: the next call on that same connection has to see
    // the new row.
    latency(kT0 + 21, "'s'", "21");
    auto summary = summarize_latency(connection, kT0, kT0 + 100);
    EXPECT_EQ(summary->p95Ms, 20.0);  // index ⌊21 × 95 / 100⌋ = 19
    EXPECT_EQ(summary->maxMs, 21.0);
    EXPECT_FALSE(summarize_latency(connection, kT0 + 100, kT0));  // an inverted window matches nothing
}

TEST_F(AreaSummaries, LatencyPerSiteFiguresComeFromEachSitesOwnInterleavedRows) {
    // s: 1 … 21 rising; t: 210.5 … 10.5 falling, every t row between two s rows.
    for (int i = 1; i <= 21; ++i) {
        // The s rows carry a jitter and no loss, the t rows a loss and no jitter, so a figure that
        // leaks from one site into the other shows up in the per-site comparison.
        latency(kT0 + 2 * i, "'s'", std::to_string(i), "NULL", std::to_string(i));
        latency(kT0 + 2 * i + 1, "'t'", std::to_string((22 - i) * 10) + ".5", "1");
    }
    auto connection = this->connection();
    auto summary = summarize_latency(connection, kT0, kT0 + 100);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->p95Ms, 190.5);  // index ⌊42 × 95 / 100⌋ = 39 of both sites' rows
    EXPECT_EQ(summary->minMs, 1.0);
    // The mean of 1 … 21 over the s rows alone. Had the t rows counted as 0, it would be 5.5.
    EXPECT_EQ(summary->jitterAvgMs, 11.0);
    ASSERT_EQ(summary->perSite.size(), 2u);
    // Each site takes index ⌊21 × 95 / 100⌋ = 19 of its own sorted values: 20 for s, and 200.5 for
    // t although its rows arrive falling.
    EXPECT_EQ(summary->perSite[0], (SiteLatency{"s", 11, 20, 21, 0, 11, 21, std::nullopt}));
    EXPECT_EQ(summary->perSite[1], (SiteLatency{"t", 110.5, 200.5, 210.5, 1, 0, 21, std::nullopt}));
}

TEST_F(AreaSummaries, SpeedRangesPerDirectionAndZeroForADirectionWithoutValues) {
    speed(kT0, "NULL", "NULL");
    speed(kT0 + 1, "NULL", "NULL");
    auto connection = this->connection();
    EXPECT_FALSE(summarize_speed(connection, kT0, kT0 + 10)) << "rows without any rate give no summary";
    speed(kT0 + 2, "100", "NULL");
    speed(kT0 + 10, "300", "NULL");  // at endMs: included
    auto summary = summarize_speed(connection, kT0, kT0 + 10);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->downloadMbps, (MinMaxAvg{100, 300, 200}));
    // A direction without a value reads as zeros, not as absent, once the other direction has
    // given the summary a reason to exist.
    EXPECT_EQ(summary->uploadMbps, (MinMaxAvg{0, 0, 0}));
    // The two rows without rates count as tests here, although they add nothing to the average of
    // (100 + 300) / 2.
    EXPECT_EQ(summary->testCount, 4u);
}

// The speed figures read the two rates only: text in a row's latency costs that row nothing, text in its
// download leaves it out.
TEST_F(AreaSummaries, SpeedLeavesOutARowOnlyForARateThatDoesNotRead) {
    speed(kT0, "100", "20");
    speed(kT0 + 1, "200", "40");
    // The text is put in afterwards by an update; the row keeps its rates of 200 and 40, which the
    // summary must still use.
    rows("UPDATE speed_results SET latency_ms = 'abc' WHERE ts_ms = " + std::to_string(kT0 + 1));
    speed(kT0 + 2, "'bad'", "30");
    auto connection = this->connection();
    auto summary = summarize_speed(connection, kT0, kT0 + 10);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->downloadMbps, (MinMaxAvg{100, 200, 150}));
    EXPECT_EQ(summary->uploadMbps, (MinMaxAvg{20, 40, 30}));
    // The row with the unreadable download is dropped whole, its upload included. This count is
    // what shows it: an upload of 30 equals the mean of 20 and 40 and would leave the upload
    // figures unchanged.
    EXPECT_EQ(summary->testCount, 2u);
}

TEST_F(AreaSummaries, ResourceFiguresOfOneRowAndRowsWithoutMemoryTotal) {
    resource(kT0, 40);
    auto connection = this->connection();
    // Start and end are the same millisecond, which still matches the row because both bounds are
    // inclusive.
    auto one = summarize_resource(connection, kT0, kT0);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (ResourceSummary{40, 40, 40, 25, 25, 25, 10, 2, {}, {}}));
    // Memory and disk totals are 0 here, which must not end in a division by zero. The last two
    // values are bytes per second: 3'750'000 × 8 = 30 Mbps, which with the first row's 10 averages
    // 20.
    resource(kT0 + 1, 20, "100", "0", 0, 0, 3'750'000, 750'000);
    auto two = summarize_resource(connection, kT0, kT0 + 1);
    EXPECT_EQ(two->memoryAvgPct, 25.0);  // the row with no total counts for the network only
    EXPECT_EQ(two->diskAvgPct, 25.0);
    EXPECT_EQ(two->networkRxAvgMbps, 20.0);
    // The CPU load of the row without totals counts too: (40 + 20) / 2.
    EXPECT_EQ(two->cpuAvgPct, 30.0);
    resource(kT0 + 2, 50, "'much'");  // text in an integer column: skipped
    // Compares the whole summary: neither the 50 % CPU load nor the network rates of the skipped
    // row may show in it.
    EXPECT_EQ(summarize_resource(connection, kT0, kT0 + 2), two);
}

TEST_F(AreaSummaries, OpticalRangesLatestStatusAndNewestTwentySamples) {
    rows(
        "INSERT INTO optical_results(ts_ms, status, optical_power_rx, error_code, raw_json) VALUES "
        "(" +
        std::to_string(kT0) + ", 'ok', -20.5, 'E1', '{}'), (" + std::to_string(kT0 + 1) +
        ", 'ok', -18, '', '{}'), (" + std::to_string(kT0 + 2) + ", 'ok', NULL, NULL, '{}'), (" +
        std::to_string(kT0 + 2) + ", 'failed', 'x', NULL, '{}')");
    // 21 older rows outside the first window. Only the wide window further down reaches them, to
    // overfill the list of recent samples.
    for (int i = 0; i < 21; ++i) {
        rows("INSERT INTO optical_results(ts_ms, status, raw_json) VALUES (" + std::to_string(kT0 - 100 + i) +
             ", 'old', '{}')");
    }
    auto connection = this->connection();
    auto summary = summarize_optical(connection, kT0, kT0 + 2);
    ASSERT_TRUE(summary);
    // The row whose power is text still counts as a sample. Only that value is lost, unlike in the
    // latency summary, where such a row is skipped whole.
    EXPECT_EQ(summary->samples, 4u);
    // Two rows have a readable power: (-20.5 + -18) / 2 = -19.25.
    EXPECT_EQ(summary->powerRxRange, (MinMaxAvg{-20.5, -18, -19.25}));
    EXPECT_EQ(summary->powerTxRange, std::nullopt);
    EXPECT_EQ(summary->errorCount, 1u);  // the empty code does not count
    ASSERT_EQ(summary->recentSamples.size(), 4u);
    // The two newest share a time: they keep the query order, and the later of them gives the status.
    EXPECT_EQ(summary->recentSamples[0].tsMs, summary->recentSamples[1].tsMs);
    EXPECT_NE(summary->recentSamples[0].status, summary->recentSamples[1].status);
    EXPECT_EQ(summary->latestStatus, summary->recentSamples[1].status);
    for (const auto& sample : summary->recentSamples) {
        if (sample.status == "failed") {
            EXPECT_EQ(sample.powerRx, std::nullopt);  // text reads as absent
        }
    }
    auto wide = summarize_optical(connection, kT0 - 100, kT0 + 2);
    // 4 + 21 rows are counted, but the list stops at 20: the 4 newest and 16 of the older ones, i
    // = 20 down to 5, which makes i = 5 the last entry.
    EXPECT_EQ(wide->samples, 25u);
    ASSERT_EQ(wide->recentSamples.size(), 20u);
    EXPECT_EQ(wide->recentSamples.back().tsMs, kT0 - 100 + 5);
}

TEST_F(AreaSummaries, TraceMergesFastAndPreciseRunsNewestFirst) {
    rows(
        "INSERT INTO route_trace_results(run_id, ts_ms, target, total_hops, reached) VALUES "
        "('f1', 100, 'host', 7, 1), ('f2', 300, 'other', NULL, 0)");
    // p4 carries scores of 10 and 1, which would pull both quality figures down if the row were
    // read.
    rows(
        "INSERT INTO route_probe_results(run_id, ts_ms, target, reached, avg_quality_score, "
        "min_quality_score, unstable_paths, paths_json) VALUES "
        "('p1', 200, 'host', 1, 80, 50, 0, '[]'), ('p2', 300, 'other', 0, 60, 40, 2, '[]'), "
        "('p3', 250, 'host', 1, NULL, NULL, 1, '[]'), ('p4', 260, 'host', 1, 10, 1, NULL, '[]')");
    auto connection = this->connection();
    auto summary = summarize_trace(connection, 100, 300);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->fastRunsCount, 2u);
    EXPECT_EQ(summary->probeRunsCount, 3u);  // the row without unstable_paths is left out entirely
    // (80 + 60) / 2: p3 counts as a run but has no score to average.
    EXPECT_EQ(summary->avgQualityScore, 70.0);
    EXPECT_EQ(summary->minQualityScore, 40.0);
    // Counts runs with at least one unstable path, p2 and p3, not the 2 + 1 paths.
    EXPECT_EQ(summary->unstableRuns, 2u);
    EXPECT_EQ(summary->recentTargets, (std::vector<std::string>{"host", "other"}));
    ASSERT_EQ(summary->recentRuns.size(), 5u);
    EXPECT_EQ(summary->recentRuns[0], (TraceRun{"fast", "other", 300, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(summary->recentRuns[1].mode, "precise");  // same millisecond: the fast run first
    EXPECT_EQ(summary->latestRun, summary->recentRuns[0]);
    ASSERT_EQ(summary->perTarget.size(), 2u);
    // Targets stand here by their newest run, 300 before 250, while recentTargets above is in byte
    // order.
    EXPECT_EQ(summary->perTarget[0],
              (TraceTargetSummary{"other", 2, 1, 1, 60.0, 60.0, std::nullopt, false, 300, "fast"}));
    // The newest run of host is p3. It has no hop count, so none is shown although f1 had 7; its
    // missing score, however, leaves both quality figures at the 80 of p1.
    EXPECT_EQ(summary->perTarget[1],
              (TraceTargetSummary{"host", 3, 1, 2, 80.0, 80.0, std::nullopt, true, 250, "precise"}));
    EXPECT_FALSE(summarize_trace(connection, 301, 400));
}

TEST_F(AreaSummaries, TraceKeepsTheTenSmallestTargetsInByteOrder) {
    std::string values;
    for (int i = 0; i < 12; ++i) {
        // Gives ta … tk for i = 0 … 10 and then Zeta, which was inserted last but sorts first.
        std::string target = i == 11 ? "Zeta" : std::string("t") + char('a' + i);
        values +=
            (i ? ", ('" : "('") + std::to_string(i) + "', " + std::to_string(i) + ", '" + target + "', 1)";
    }
    rows("INSERT INTO route_trace_results(run_id, ts_ms, target, reached) VALUES " + values);
    auto connection = this->connection();
    auto summary = summarize_trace(connection, 0, 100);
    ASSERT_EQ(summary->recentTargets.size(), 10u);
    EXPECT_EQ(summary->recentTargets.front(), "Zeta");
    // Zeta and ta … ti make ten, so tj and tk fall off. The per-target list has no such limit,
    // while the run list stops at ten as well.
    EXPECT_EQ(summary->recentTargets.back(), "ti");
    EXPECT_EQ(summary->perTarget.size(), 12u);
    EXPECT_EQ(summary->recentRuns.size(), 10u);
}

TEST_F(AreaSummaries, DensityVerdictsFollowTheWindowLength) {
    // A window length and the number of samples each area then requires. The hour needs 12 latency
    // and 360 resource rows, one per 5 minutes and one per 10 seconds.
    struct Case {
        std::int64_t length_ms;
        std::uint64_t latency, resource, speed, trace, optical, live;
    };
    // At 90 minutes speed needs 1.5, which becomes 2, as does live at 15 minutes. An empty or
    // inverted window asks for 0 latency and resource rows but still for 1 in the other areas.
    for (const Case& c :
         {Case{kHourMs, 12, 360, 1, 1, 1, 6}, Case{90 * kMinuteMs, 18, 540, 2, 1, 1, 9},
          Case{24 * kHourMs, 288, 8640, 24, 12, 6, 144}, Case{15 * kMinuteMs, 3, 90, 1, 1, 1, 2},
          Case{0, 0, 0, 1, 1, 1, 1}, Case{-kHourMs, 0, 0, 1, 1, 1, 1}}) {
        auto connection = this->connection();
        auto density = assess_data_density(connection, kT0, kT0 + c.length_ms, "live");
        EXPECT_EQ(density.latency.minRequired, c.latency) << c.length_ms;
        EXPECT_EQ(density.resource.minRequired, c.resource) << c.length_ms;
        EXPECT_EQ(density.speed.minRequired, c.speed) << c.length_ms;
        EXPECT_EQ(density.routeTrace.minRequired, c.trace) << c.length_ms;
        EXPECT_EQ(density.optical.minRequired, c.optical) << c.length_ms;
        EXPECT_EQ(density.live.minRequired, c.live) << c.length_ms;
        // An inverted window lasts 0 minutes, not a negative time.
        EXPECT_EQ(density.live.durationMin, std::max<std::int64_t>(0, c.length_ms) / 60'000.0);
    }
}

TEST_F(AreaSummaries, DensityCountsAndVerdicts) {
    for (int i = 0; i < 11; ++i) latency(kT0 + i, "'s'", "1");
    rows("INSERT INTO route_trace_results(run_id, ts_ms, target, reached) VALUES ('a', " +
         std::to_string(kT0) + ", 't', 1), ('b', " + std::to_string(kT0) + ", 't', 1), ('c', " +
         std::to_string(kT0) + ", 't', 1)");
    // The second probe lies exactly on the end of the hour and counts: 3 fast runs + 2 probes = 5.
    rows("INSERT INTO route_probe_results(run_id, ts_ms, target, reached, paths_json) VALUES ('d', " +
         std::to_string(kT0) + ", 't', 1, '[]'), ('e', " + std::to_string(kT0 + kHourMs) + ", 't', 1, '[]')");
    rows("INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES ('l', " +
         std::to_string(kT0) + ", 0, 0)");
    auto connection = this->connection();
    auto normal = assess_data_density(connection, kT0, kT0 + kHourMs, "Live");
    // Eleven of twelve required rows are "partial"; "insufficient" is the verdict of the areas
    // below that have no sample.
    EXPECT_EQ(normal.latency, (DensityVerdict{11, 60.0, "partial", 12}));
    EXPECT_EQ(normal.routeTrace, (DensityVerdict{5, 60.0, "sufficient", 1}));
    EXPECT_EQ(normal.live, (DensityVerdict{0, 60.0, "insufficient", 6}));  // counted in the live scene only
    EXPECT_EQ(normal.resource.verdict, "insufficient");
    latency(kT0 + 11, "'s'", "1");
    auto live = assess_data_density(connection, kT0, kT0 + kHourMs, "live");
    EXPECT_EQ(live.latency.verdict, "sufficient");
    EXPECT_EQ(live.live.samples, 1u);
    // The window is the single millisecond kT0: one of the twelve rows falls in it, and one is
    // enough where 0 are required.
    auto zero = assess_data_density(connection, kT0, kT0, "normal");
    EXPECT_EQ(zero.latency, (DensityVerdict{1, 0.0, "sufficient", 0}));
}

}  // namespace
}  // namespace pathlyra::ai::summary
