/*
 * Finds unusual stretches in the stored series by comparing each point with the ten before it.
 * detect_all_anomalies reads one series at a time and hands it to detect_series_anomalies, which
 * flags single points, merges those close in time into episodes and turns the episodes into
 * records. The points are taken in the order given, and merging relies on their times ascending.
 * correlate_anomalies is a separate pass over finished records and tells them apart by id alone.
 */
#include <bit>
#include <cmath>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

// Counted in points, not in time, so the span a window covers depends on how densely the series
// was sampled.
constexpr std::size_t kWindow = 10;
constexpr double kFlagZ = 2.0;
constexpr std::int64_t kMergeGapMs = 300'000;
constexpr std::size_t kKeptPoints = 20;

struct AnomalyPoint {
    std::int64_t ts_ms = 0;
    double value = 0;
    double z = 0;
};

// kept holds the first flagged points up to kKeptPoints, while the end and the highest z cover all
// of them.
struct AnomalyEpisode {
    std::vector<SeriesPoint> kept;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    double max_z = 0;
};

// Ten identical values: the computed mean of e.g. 12.3 is not exactly 12.3, so the variance would be a
// rounding residue and any later change would look like a huge z.
bool all_identical(const std::vector<SeriesPoint>& points, std::size_t from) {
    // Comparing bits is exact but treats 0.0 and -0.0 as different; a window mixing them is caught
    // by the zero-variance test in flag_points.
    auto bits = std::bit_cast<std::uint64_t>(points[from].value);
    for (std::size_t k = from + 1; k < from + kWindow; ++k)
        if (std::bit_cast<std::uint64_t>(points[k].value) != bits) return false;
    return true;
}

// The first ten points are never judged, having no full window before them. A flagged point still
// enters the windows that follow, so after a lasting jump the new level soon becomes the normal
// one.
std::vector<AnomalyPoint> flag_points(const std::vector<SeriesPoint>& points) {
    std::vector<AnomalyPoint> flagged;
    for (std::size_t i = kWindow; i < points.size(); ++i) {
        std::size_t from = i - kWindow;
        if (all_identical(points, from)) continue;
        double mean = 0;
        for (std::size_t k = from; k < i; ++k) mean += points[k].value;
        mean /= static_cast<double>(kWindow);
        double variance = 0;
        for (std::size_t k = from; k < i; ++k)
            variance += (points[k].value - mean) * (points[k].value - mean);
        variance /= static_cast<double>(kWindow);
        if (variance == 0) continue;
        // Five values of 10 and five of 12 have mean 11 and deviation 1: a next value of 13 gives
        // z = 2 and is not flagged, 13.5 gives 2.5 and is.
        double z = std::abs(points[i].value - mean) / std::sqrt(variance);
        if (z > kFlagZ) flagged.push_back({points[i].ts_ms, points[i].value, z});
    }
    return flagged;
}

std::vector<AnomalyEpisode> merge_episodes(const std::vector<AnomalyPoint>& flagged) {
    std::vector<AnomalyEpisode> episodes;
    for (const AnomalyPoint& point : flagged) {
        // The gap is measured from the episode's last flagged point, not from its start, so an
        // episode can grow far beyond five minutes. Points flagged at 0, 4 and 8 minutes form one
        // episode; the next at 14 minutes opens another.
        if (!episodes.empty() && window_length_ms(episodes.back().end_ms, point.ts_ms) <= kMergeGapMs) {
            AnomalyEpisode& episode = episodes.back();
            episode.end_ms = point.ts_ms;
            episode.max_z = std::max(episode.max_z, point.z);
            if (episode.kept.size() < kKeptPoints) episode.kept.push_back({point.ts_ms, point.value});
        } else {
            episodes.push_back({{{point.ts_ms, point.value}}, point.ts_ms, point.ts_ms, point.z});
        }
    }
    return episodes;
}

// Flagged points lie above 2, so "low" means above 2 and below 3. Exactly 3 is "medium" and
// exactly 4 is "high".
std::string severity_of(double max_z) {
    if (max_z < 3.0) return "low";
    if (max_z < 4.0) return "medium";
    return "high";
}

std::vector<Anomaly> build_anomaly_records(const std::vector<AnomalyEpisode>& episodes,
                                           std::string_view type) {
    std::vector<Anomaly> records;
    for (std::size_t index = 0; index < episodes.size(); ++index) {
        const AnomalyEpisode& episode = episodes[index];
        Anomaly anomaly;
        // The index restarts at 0 for each series, and the type in front keeps the ids distinct,
        // as in "cpu-anomaly-0" and "latency-anomaly-0".
        anomaly.id = std::string(type) + "-anomaly-" + std::to_string(index);
        anomaly.type = std::string(type);
        anomaly.startMs = episode.start_ms;
        anomaly.endMs = episode.end_ms;
        anomaly.durationHuman = format_duration_human(window_length_ms(episode.start_ms, episode.end_ms));
        anomaly.severity = severity_of(episode.max_z);
        anomaly.description = std::string(type) + "异常区间 [" + std::to_string(episode.start_ms) + ".." +
                              std::to_string(episode.end_ms) + "]";
        // The samples are flagged points only; normal points between them do not appear.
        for (const SeriesPoint& point : episode.kept) {
            json::Json sample = json::Json::object();
            sample["ts_ms"] = point.ts_ms;
            sample["value"] = point.value;
            anomaly.detailedSamples.push_back(std::move(sample));
        }
        records.push_back(std::move(anomaly));
    }
    return records;
}

}  // namespace

std::vector<Anomaly> detect_series_anomalies(const std::vector<SeriesPoint>& points, std::string_view type) {
    // Eleven points are the least that can be judged: ten for the window and one to compare with
    // it.
    if (points.size() < kWindow + 1) return {};
    auto flagged = flag_points(points);
    if (flagged.empty()) return {};
    return build_anomaly_records(merge_episodes(flagged), type);
}

void correlate_anomalies(std::vector<Anomaly>& anomalies) {
    struct Span {
        std::int64_t start_ms, end_ms;
        std::string id;
    };
    // The spans are copied first so that the loop below can change the records while comparing
    // each with all the others.
    std::vector<Span> spans;
    for (const Anomaly& anomaly : anomalies) spans.push_back({anomaly.startMs, anomaly.endMs, anomaly.id});
    for (Anomaly& anomaly : anomalies) {
        // Clearing first lets the pass be repeated, for instance after adding records, without
        // doubling the ids.
        anomaly.correlatedWith.clear();
        for (const Span& other : spans) {
            // Both ends are inclusive: 100..200 and 200..300 are correlated, 100..200 and 201..300
            // are not. The test is symmetric, so each of the two lists the other.
            if (other.id != anomaly.id && other.start_ms <= anomaly.endMs &&
                other.end_ms >= anomaly.startMs) {
                anomaly.correlatedWith.push_back(other.id);
            }
        }
    }
}

std::vector<Anomaly> detect_all_anomalies(store::Connection& connection, std::int64_t start_ms,
                                          std::int64_t end_ms) {
    struct Series {
        std::string_view type;
        store::WindowSeries series;
    };
    // The order here is the order of the results, and each type text goes into the ids and
    // descriptions.
    static constexpr Series kSeries[] = {{"latency", store::WindowSeries::latency},
                                         {"cpu", store::WindowSeries::cpu},
                                         {"download_speed", store::WindowSeries::download}};
    std::vector<Anomaly> all;
    for (const auto& [type, which] : kSeries) {
        // A series that cannot be read is passed over like an empty one, and the remaining series
        // are still examined.
        if (auto series = store::window_series(connection, which, start_ms, end_ms);
            series && !series->empty()) {
            auto found = detect_series_anomalies(*series, type);
            all.insert(all.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
        }
    }
    return all;
}

}  // namespace pathlyra::ai::summary
