#pragma once
// How every area of the summary reads its rows: the window bound to ?1 and ?2, a row that cannot be read
// skipped, a stepping error ending the reading with the rows read so far. Nothing is reported.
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

// The rows `read` makes (it answers none for a row it cannot read); none when the statement cannot be
// prepared or bound.
template <class Row, class Read>
std::optional<std::vector<Row>> read_window_rows(store::Connection& connection, std::string_view sql,
                                                 std::int64_t start_ms, std::int64_t end_ms, Read read) {
    auto statement = connection.prepare(sql);
    if (!statement || !statement->bind_all(start_ms, end_ms)) return std::nullopt;
    std::vector<Row> rows;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped || *stepped == store::StepResult::Done) return rows;
        if (std::optional<Row> row = read(*statement)) rows.push_back(std::move(*row));
    }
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

// The 95th percentile of values sorted ascending: index min(n − 1, ⌊n × 95 / 100⌋).
inline double p95_of_sorted(const std::vector<double>& sorted) {
    std::size_t n = sorted.size();
    return sorted[std::min(n - 1, n * 95 / 100)];
}

// The mean of the values in their order; none without values.
inline std::optional<double> mean_of(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

// The largest and the smallest value, passing over values that do not compare; none without values.
inline std::optional<double> max_of(const std::vector<double>& values) {
    std::optional<double> best;
    for (double value : values)
        if (!best || value > *best || *best != *best) best = value;
    return best;
}
inline std::optional<double> min_of(const std::vector<double>& values) {
    std::optional<double> best;
    for (double value : values)
        if (!best || value < *best || *best != *best) best = value;
    return best;
}

}  // namespace pathlyra::ai::summary
