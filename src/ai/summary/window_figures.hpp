#pragma once
// The figures every area of the summary folds from its window's rows: percentiles, means, extremes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace pathlyra::ai::summary {

// Where the 95th percentile of n values sorted ascending is: min(n − 1, ⌊n × 95 / 100⌋).
inline std::size_t p95_index(std::size_t n) {
    return std::min(n - 1, n * 95 / 100);
}
inline double p95_of_sorted(const std::vector<double>& sorted) {
    return sorted[p95_index(sorted.size())];
}

// The mean of values taken one at a time, summed in the order they come.
struct RunningMean {
    double sum = 0;
    std::uint64_t count = 0;

    void add(double value) {
        sum += value;
        ++count;
    }
    void add(const std::optional<double>& value) {
        if (value) add(*value);
    }
    std::optional<double> mean() const {
        if (count == 0) return std::nullopt;
        return sum / static_cast<double>(count);
    }
};

// The largest and the smallest value so far, passing over values that do not compare.
inline void keep_max(std::optional<double>& best, double value) {
    if (!best || value > *best || *best != *best) best = value;
}
inline void keep_min(std::optional<double>& best, double value) {
    if (!best || value < *best || *best != *best) best = value;
}

// The mean of the values in their order; none without values.
inline std::optional<double> mean_of(const std::vector<double>& values) {
    RunningMean mean;
    for (double value : values) mean.add(value);
    return mean.mean();
}

// The largest and the smallest value; none without values.
inline std::optional<double> max_of(const std::vector<double>& values) {
    std::optional<double> best;
    for (double value : values) keep_max(best, value);
    return best;
}
inline std::optional<double> min_of(const std::vector<double>& values) {
    std::optional<double> best;
    for (double value : values) keep_min(best, value);
    return best;
}

}  // namespace pathlyra::ai::summary
