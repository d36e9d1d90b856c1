/*
 * Judges whether a window holds enough rows of each source to be summarized. Every count is taken
 * over the same bounds, and verdict_of sets it against a requirement derived from the window's
 * length. A failed count reads as 0, so the result carries no error of its own.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

std::uint64_t saturating_count(double value) {
    // The negated comparison sends NaN to 0 along with zero and negative values.
    if (!(value > 0)) return 0;
    // This bound is 2^64; casting a double that large to 64 bits is undefined, so it is clamped
    // first.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

DensityVerdict verdict_of(std::uint64_t samples, double duration_min, double required) {
    std::uint64_t min_required = saturating_count(required);
    // Zero samples are insufficient even when nothing is required; with 18 required, 17 are
    // partial and 18 sufficient.
    const char* verdict = samples == 0 ? "insufficient" : samples < min_required ? "partial" : "sufficient";
    return DensityVerdict{samples, duration_min, verdict, min_required};
}

}  // namespace

DataDensity assess_data_density(store::Connection& connection, std::int64_t start_ms, std::int64_t end_ms,
                                std::string_view scene, std::uint64_t unsent_latency_rows) {
    std::int64_t length = window_length_ms(start_ms, end_ms);
    double minutes = length > 0 ? static_cast<double>(length) / 60'000.0 : 0.0;
    // A count that cannot be taken is 0, so a missing table reads like an empty one.
    auto count = [&](store::WindowCount what) {
        return store::count_in_window(connection, what, start_ms, end_ms).value_or(0);
    };
    using store::WindowCount;
    std::uint64_t live = scene == kLiveScene ? count(WindowCount::live_snapshots) : 0;
    std::uint64_t latency = count(WindowCount::latency_samples);
    // Capping the subtrahend keeps the unsigned count from wrapping, for instance when the count
    // failed and reads as 0.
    latency -= std::min(latency, unsent_latency_rows);
    std::uint64_t resource = count(WindowCount::resource_samples);
    std::uint64_t speed = count(WindowCount::speed_results);
    std::uint64_t trace = count(WindowCount::trace_runs);
    std::uint64_t optical = count(WindowCount::optical_results);
    double hours = minutes / 60.0;
    // A 90-minute window requires 18, 540, 2, 1, 1 and 9 rows in this order.
    return DataDensity{
        verdict_of(latency, minutes, std::ceil(0.2 * minutes)),
        verdict_of(resource, minutes, std::ceil(6.0 * minutes)),
        verdict_of(speed, minutes, std::max(1.0, std::ceil(minutes / 60.0))),
        verdict_of(trace, minutes, std::max(1.0, std::ceil(0.5 * hours))),
        verdict_of(optical, minutes, std::max(1.0, std::ceil(hours * 0.25))),
        verdict_of(live, minutes, std::max(1.0, std::ceil(0.1 * minutes))),
    };
}

}  // namespace pathlyra::ai::summary
