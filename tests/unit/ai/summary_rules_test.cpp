// The summary's pure rules: the duration text, the rolling z-score detector and its episodes, the overlap
// of anomalies, the encoder names, and the window label.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/scene_signals.hpp"
#include "ai/summary/summary_document.hpp"

namespace pathlyra::ai::summary {
namespace {

// At most two units are shown, and a zero second unit is dropped. Anything above zero but under a
// minute counts as 1m; beyond that the rest is cut, so 3,599,999 ms is 59m. Next to days only
// hours appear: 89,940,000 ms is one day and 59 minutes and reads 1d.
TEST(FormatDurationHuman, Boundaries) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0m"},
        {-5, "0m"},
        {INT64_MIN, "0m"},
        {1, "1m"},
        {59'999, "1m"},
        {60'000, "1m"},
        {3'599'999, "59m"},
        {3'600'000, "1h"},
        {3'659'999, "1h"},
        {5'400'000, "1h30m"},
        {86'399'999, "23h59m"},
        {86'400'000, "1d"},
        {89'940'000, "1d"},
        {90'000'000, "1d1h"},
        {259'200'000, "3d"},
        {604'800'000, "7d"},
        {INT64_MAX, "106751991167d7h"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_duration_human(ms), text) << ms;
}

// The length is end minus start, held at the ends of the 64-bit range, because signed overflow is
// undefined in C++.
TEST(WindowLength, SaturatesInsteadOfOverflowing) {
    EXPECT_EQ(window_length_ms(INT64_MIN, INT64_MAX), INT64_MAX);
    EXPECT_EQ(window_length_ms(INT64_MAX, INT64_MIN), INT64_MIN);
    EXPECT_EQ(window_length_ms(5, 3), -2);
    // A wrapped difference would be -1 and pass for a short raw window; the saturated one is
    // rightly longer than the limit.
    EXPECT_EQ(assess_data_quality(INT64_MIN, INT64_MAX).source, "aggregated");
    // The limit itself still counts as raw; one millisecond more switches to aggregated data.
    EXPECT_EQ(assess_data_quality(0, kRawWindowLimitMs), (DataQuality{"raw", false, {}, std::nullopt}));
    EXPECT_EQ(assess_data_quality(0, kRawWindowLimitMs + 1),
              (DataQuality{"aggregated", true, {}, std::nullopt}));
    // A reversed window has a negative length, which lies below the limit.
    EXPECT_EQ(assess_data_quality(10, 0).source, "raw");
}

// Ten base values one minute apart, then the tested values.
std::vector<SeriesPoint> series(std::vector<double> base, std::vector<double> tested,
                                std::int64_t step = 60'000) {
    std::vector<SeriesPoint> points;
    // The step is added before use, so the first point stands at 60,000 ms and the eleventh, the
    // first tested value after ten base values, at 660,000.
    std::int64_t t = 0;
    for (double value : base) points.push_back({t += step, value});
    for (double value : tested) points.push_back({t += step, value});
    return points;
}

const std::vector<double> kAlternating = {9, 11, 9, 11, 9, 11, 9, 11, 9, 11};  // mean 10, deviation 1

TEST(DetectSeriesAnomalies, FlatWindowsAreNeverTested) {
    // Ten equal values: their computed mean may differ from the value by a rounding residue, which must not
    // turn the next small change into an anomaly.
    for (double flat : {12.3, 20.5, 0.1}) {
        std::vector<double> base(10, flat);
        EXPECT_TRUE(detect_series_anomalies(series(base, {flat + 0.1}), "latency").empty()) << flat;
        // Even a hundredfold jump is not flagged, since a window without spread gives no deviation
        // to measure against.
        EXPECT_TRUE(detect_series_anomalies(series(base, {flat * 100}), "latency").empty()) << flat;
    }
    // Ten values that differ only in the last bit still form a window with a spread.
    std::vector<double> base(10, 12.3);
    base[0] = std::nextafter(12.3, 13.0);
    EXPECT_EQ(detect_series_anomalies(series(base, {12.4}), "latency").size(), 1u);
}

// With mean 10 and deviation 1 the distance from 10 is the z-score itself. It must exceed 2 to be
// flagged, so 12 passes and the next double above it is low; 3 is medium and 4 is high. The value
// 6 lies four below and is high as well, so the sign does not matter.
TEST(DetectSeriesAnomalies, ThresholdAndSeverityBounds) {
    struct Case {
        double value;
        const char* severity;  // nullptr: not flagged
    };
    for (const Case& c : {Case{12, nullptr}, Case{std::nextafter(12.0, 13.0), "low"}, Case{12.5, "low"},
                          Case{13, "medium"}, Case{14, "high"}, Case{6, "high"}}) {
        auto found = detect_series_anomalies(series(kAlternating, {c.value}), "cpu");
        if (!c.severity) {
            EXPECT_TRUE(found.empty()) << c.value;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.value;
        EXPECT_EQ(found[0].severity, c.severity) << c.value;
        EXPECT_EQ(found[0].id, "cpu-anomaly-0");
        EXPECT_EQ(found[0].startMs, found[0].endMs);
        EXPECT_EQ(found[0].durationHuman, "0m");
        EXPECT_EQ(found[0].description, "cpu异常区间 [660000..660000]");
        EXPECT_EQ(found[0].detailedSamples,
                  (std::vector<json::Json>{{{"ts_ms", 660000}, {"value", c.value}}}));
        EXPECT_EQ(found[0].correlatedProcesses, std::nullopt);
    }
    // The tested point does not count towards its own window: nine values before it are not
    // enough, however far out it lies.
    EXPECT_TRUE(detect_series_anomalies(series({9, 11, 9, 11, 9, 11, 9, 11, 9}, {100}), "cpu").empty())
        << "ten points are too few";
}

TEST(DetectSeriesAnomalies, FlaggedPointsMergeWithinFiveMinutes) {
    for (auto [gap, episodes] : {std::pair<std::int64_t, std::size_t>{300'000, 1}, {300'001, 2}}) {
        auto points = series(kAlternating, {100});
        // A gap of exactly 300,000 ms joins the earlier episode; one millisecond more opens a
        // second one, whose id ends in 1.
        points.push_back({points.back().ts_ms + gap, 1000});
        auto found = detect_series_anomalies(points, "download_speed");
        ASSERT_EQ(found.size(), episodes) << gap;
        EXPECT_EQ(found.back().id, "download_speed-anomaly-" + std::to_string(episodes - 1));
        EXPECT_EQ(found.back().endMs, points.back().ts_ms);
    }
    // Each value doubles, so all 25 are flagged: one episode keeps the first 20, ends at the 25th.
    std::vector<double> rising;
    for (int i = 0; i < 25; ++i) rising.push_back(100 * std::pow(2.0, i));
    auto points = series(kAlternating, rising);
    auto found = detect_series_anomalies(points, "latency");
    ASSERT_EQ(found.size(), 1u);
    // The cap applies to the stored samples and not to the episode: its end still moves on to the
    // 25th point, 24 minutes after the first.
    EXPECT_EQ(found[0].detailedSamples.size(), 20u);
    EXPECT_EQ(found[0].endMs, points.back().ts_ms);
    EXPECT_EQ(found[0].durationHuman, "24m");
}

TEST(CorrelateAnomalies, OverlapsIncludeTheBoundsAndNeverTheRecordItself) {
    auto record = [](std::string id, std::int64_t start, std::int64_t end) {
        Anomaly anomaly;
        anomaly.id = std::move(id);
        anomaly.startMs = start;
        anomaly.endMs = end;
        // A leftover entry shows that the function replaces the list and does not append to it.
        anomaly.correlatedWith = {"stale"};
        return anomaly;
    };
    // The first two records share only the instant 100 and still overlap. The third starts at 201,
    // one past the end of the second, and matches nothing. The fourth lies inside the first alone.
    std::vector<Anomaly> list = {record("latency-anomaly-0", 0, 100), record("cpu-anomaly-0", 100, 200),
                                 record("download_speed-anomaly-0", 201, 300),
                                 record("download_speed-anomaly-1", 50, 60)};
    correlate_anomalies(list);
    EXPECT_EQ(list[0].correlatedWith,
              (std::vector<std::string>{"cpu-anomaly-0", "download_speed-anomaly-1"}));
    EXPECT_EQ(list[1].correlatedWith, (std::vector<std::string>{"latency-anomaly-0"}));
    EXPECT_TRUE(list[2].correlatedWith.empty());
    EXPECT_EQ(list[3].correlatedWith, (std::vector<std::string>{"latency-anomaly-0"}));
}

// Substring matching has a price that is accepted here: jobserver counts as an encoder because it
// contains obs. An empty name does not match.
TEST(EncoderProcesses, NamesMatchAsSubstringsInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"OBS64.EXE", true},    {"直播伴侣.exe", true}, {"Blink", true}, {"jobserver", true},
        {"LiveHime.exe", true}, {"chrome", false},      {"", false},     {"哔哩哔哩直播姬", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_encoder_process(name), expected) << name;
    std::vector<ProcessLoad> top = {{"obs64", 1, 50, 10}, {"chrome", 2, 40, 10}, {"XSplit.Core", 3, 1, 1}};
    // Selection goes by name alone and keeps the input order: chrome is left out despite its
    // larger numbers, while XSplit.Core stays.
    EXPECT_EQ(select_encoder_processes(top), (std::vector<ProcessLoad>{top[0], top[2]}));
}

}  // namespace
}  // namespace pathlyra::ai::summary
