/*
 * Folds the fast and precise trace rows of a window into one TraceSummary. Both kinds become
 * TraceRun values merged into a single newest-first list, which yields the latest run, the recent
 * runs, the target names and the per-target groups. The overall scores and the unstable count come
 * from the precise rows alone. The groups point into the merged list, so it must not be changed
 * once grouping starts.
 */
#include <algorithm>
#include <unordered_map>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

// Caps recentTargets and recentRuns separately; perTarget is not capped.
constexpr std::size_t kRecentTraceItems = 10;
constexpr std::string_view kFastMode = "fast";
constexpr std::string_view kPreciseMode = "precise";

// Keeps the two figures that TraceRun has no member for beside the run until the overall totals
// are taken.
struct PreciseRow {
    TraceRun run;
    std::optional<double> min_quality;
    std::int64_t unstable_paths = 0;
};

// Takes the row as an rvalue so that the target string is moved, not copied; the row's target must
// not be read afterwards.
TraceRun fast_run(store::FastTraceWindowRow&& row) {
    TraceRun run;
    run.mode = kFastMode;
    run.tsMs = row.ts_ms;
    run.target = std::move(row.target);
    run.totalHops = row.total_hops;
    run.reached = row.reached;
    return run;
}

PreciseRow precise_run(store::PreciseTraceWindowRow&& row) {
    PreciseRow out;
    out.run.mode = kPreciseMode;
    out.run.tsMs = row.ts_ms;
    out.run.target = std::move(row.target);
    out.run.reached = row.reached;
    out.run.qualityScore = row.avg_quality_score;
    out.min_quality = row.min_quality_score;
    out.unstable_paths = row.unstable_paths;
    return out;
}

// The readable rows in query order, made into `make`'s runs; none when the statement cannot run.
template <class Run, class Stored, class Make>
std::vector<Run> runs_of(Result<std::vector<Stored>> stored, Make make) {
    std::vector<Run> runs;
    // A failed query looks like an empty window here, so the runs of the other mode are still
    // summarized.
    if (!stored) return runs;
    runs.reserve(stored->size());
    for (Stored& row : *stored) runs.push_back(make(std::move(row)));
    return runs;
}

// Runs of one target, newest first.
TraceTargetSummary trace_target_stats(const std::string& target, const std::vector<const TraceRun*>& runs) {
    TraceTargetSummary stats;
    stats.target = target;
    stats.runCount = static_cast<std::uint32_t>(runs.size());
    std::vector<double> scores;
    for (const TraceRun* run : runs) {
        if (run->mode == kFastMode) ++stats.fastCount;
        if (run->mode == kPreciseMode) ++stats.preciseCount;
        // Fast runs carry no score, so three fast runs and two precise ones scoring 80 and 60
        // average 70, not a fifth of 140.
        if (run->qualityScore) scores.push_back(*run->qualityScore);
    }
    stats.avgQualityScore = mean_of(scores);
    stats.minQualityScore = min_of(scores);
    // Needs at least one run and relies on the newest-first order; the caller creates a group only
    // when it has a run to put in it.
    const TraceRun& newest = *runs.front();
    stats.lastTotalHops = newest.totalHops;
    stats.lastReached = newest.reached;
    stats.lastTsMs = newest.tsMs;
    stats.lastMode = newest.mode;
    return stats;
}

}  // namespace

std::optional<TraceSummary> summarize_trace(store::Connection& connection, std::int64_t start_ms,
                                            std::int64_t end_ms) {
    auto fast = runs_of<TraceRun>(store::fast_trace_window_rows(connection, start_ms, end_ms), fast_run);
    auto precise =
        runs_of<PreciseRow>(store::precise_trace_window_rows(connection, start_ms, end_ms), precise_run);
    // Past this point the merged list has at least one run, which runs.front() below depends on.
    if (fast.empty() && precise.empty()) return std::nullopt;

    // A copy, because fast.size() is still read below.
    std::vector<TraceRun> runs = fast;
    for (const PreciseRow& row : precise) runs.push_back(row.run);
    // Newest first; on equal times the fast run stays before the precise one.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TraceRun& a, const TraceRun& b) { return a.tsMs > b.tsMs; });

    TraceSummary summary;
    summary.fastRunsCount = fast.size();
    summary.probeRunsCount = precise.size();
    for (const TraceRun& run : runs) summary.recentTargets.push_back(run.target);
    // Sorting comes first because std::unique removes only neighbouring duplicates. It also means
    // the cap keeps the names that sort first: of twelve targets, the last two by name drop out.
    std::sort(summary.recentTargets.begin(), summary.recentTargets.end());
    summary.recentTargets.erase(std::unique(summary.recentTargets.begin(), summary.recentTargets.end()),
                                summary.recentTargets.end());
    summary.recentTargets.resize(std::min(summary.recentTargets.size(), kRecentTraceItems));

    // Kept apart because a row may have one figure without the other. Each run weighs the same in
    // the mean, however many paths it had.
    std::vector<double> averages, minima;
    for (const PreciseRow& row : precise) {
        if (row.run.qualityScore) averages.push_back(*row.run.qualityScore);
        if (row.min_quality) minima.push_back(*row.min_quality);
        // Counts runs, not paths: rows with 0, 2 and 5 unstable paths add 2.
        if (row.unstable_paths > 0) ++summary.unstableRuns;
    }
    summary.avgQualityScore = mean_of(averages);
    summary.minQualityScore = min_of(minima);
    summary.latestRun = runs.front();
    summary.recentRuns.assign(runs.begin(), runs.begin() + std::min(runs.size(), kRecentTraceItems));

    // Groups in order of first appearance, so equal last times keep a fixed order.
    std::unordered_map<std::string_view, std::size_t> group_of;
    std::vector<std::vector<const TraceRun*>> groups;
    for (const TraceRun& run : runs) {
        // groups.size() is the index the next group will get, and it is stored only for a new
        // target. Targets A, B, A give 0, 1, and then 0 again. The keys are views of the strings
        // inside runs.
        auto [at, added] = group_of.try_emplace(run.target, groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(&run);
    }
    for (const auto& group : groups)
        summary.perTarget.push_back(trace_target_stats(group.front()->target, group));
    std::stable_sort(
        summary.perTarget.begin(), summary.perTarget.end(),
        [](const TraceTargetSummary& a, const TraceTargetSummary& b) { return a.lastTsMs > b.lastTsMs; });
    return summary;
}

}  // namespace pathlyra::ai::summary
