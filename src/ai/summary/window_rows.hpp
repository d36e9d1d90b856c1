#pragma once
// How every area of the summary reads its rows: the window bound to ?1 and ?2, a row that cannot be read
// skipped, a stepping error ending the reading with the rows read so far. Nothing is reported.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/decode.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::ai::summary {

// A TEXT column that is well-formed UTF-8; anything else cannot be read.
inline std::optional<std::string> utf8_column(const store::Statement& row, int column) {
    auto text = row.text(column);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Reads the column into `out`; false when it cannot be read as that type.
inline bool read_column(const store::Statement& row, int column, std::int64_t& out) {
    auto value = row.integer(column);
    if (!value) return false;
    out = *value;
    return true;
}
inline bool read_column(const store::Statement& row, int column, double& out) {
    auto value = row.real(column);
    if (!value) return false;
    out = *value;
    return true;
}
inline bool read_column(const store::Statement& row, int column, std::optional<double>& out) {
    auto value = row.optional_real(column);
    if (!value) return false;
    out = *value;
    return true;
}
inline bool read_column(const store::Statement& row, int column, std::string& out) {
    auto value = utf8_column(row, column);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// A measurement that is NULL or not a number is absent; it never makes the row unreadable.
inline std::optional<double> lenient_real(const store::Statement& row, int column) {
    auto value = row.real(column);
    return value ? std::optional<double>(*value) : std::nullopt;
}

// Hands each row that `read` makes (it answers none for a row it cannot read) to `take`, in query order;
// false when the statement cannot be prepared or bound.
template <class Read, class Take>
bool for_each_window_row(store::Connection& connection, std::string_view sql, std::int64_t start_ms,
                         std::int64_t end_ms, Read read, Take take) {
    auto statement = connection.prepare(sql);
    if (!statement || !statement->bind_all(start_ms, end_ms)) return false;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped || *stepped == store::StepResult::Done) return true;
        if (auto row = read(*statement)) take(std::move(*row));
    }
}

// The rows `read` makes, with room for `expected` of them made before the first (a long window would
// otherwise copy its rows at every doubling); none when the statement cannot be prepared or bound.
template <class Row, class Read>
std::optional<std::vector<Row>> read_window_rows(store::Connection& connection, std::string_view sql,
                                                 std::int64_t start_ms, std::int64_t end_ms, Read read,
                                                 std::uint64_t expected = 0) {
    std::vector<Row> rows;
    rows.reserve(expected);
    if (!for_each_window_row(connection, sql, start_ms, end_ms, read,
                             [&](Row&& row) { rows.push_back(std::move(row)); })) {
        return std::nullopt;
    }
    return rows;
}

// A count that cannot be taken is 0, so a missing table reads like an empty one.
inline std::uint64_t count_rows_in_window(store::Connection& connection, std::string_view sql,
                                          std::int64_t start_ms, std::int64_t end_ms) {
    auto statement = connection.prepare(sql);
    if (!statement || !statement->bind_all(start_ms, end_ms)) return 0;
    auto stepped = statement->step();
    if (!stepped || *stepped != store::StepResult::Row) return 0;
    auto count = statement->integer(0);
    return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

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
