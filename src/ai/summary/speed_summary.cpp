#include "ai/summary/area_summaries.hpp"
#include "ai/summary/summary_statements.hpp"
#include "ai/summary/window_rows.hpp"

namespace pathlyra::ai::summary {

namespace {

struct SpeedRow {
    std::optional<double> download;
    std::optional<double> upload;
};

// A direction without any value reads {0, 0, 0} while the other has values.
MinMaxAvg range_or_zero(const std::vector<double>& values) {
    if (values.empty()) return {};
    return MinMaxAvg{*min_of(values), *max_of(values), *mean_of(values)};
}

}  // namespace

std::optional<SpeedSummary> summarize_speed(store::Connection& connection, std::int64_t start_ms,
                                            std::int64_t end_ms) {
    auto rows = read_window_rows<SpeedRow>(
        connection, kSpeedSql, start_ms, end_ms, [](const store::Statement& row) -> std::optional<SpeedRow> {
            SpeedRow out;
            if (!read_column(row, 0, out.download) || !read_column(row, 1, out.upload)) {
                return std::nullopt;
            }
            return out;
        });
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<double> downloads, uploads;
    for (const SpeedRow& row : *rows) {
        if (row.download) downloads.push_back(*row.download);
        if (row.upload) uploads.push_back(*row.upload);
    }
    if (downloads.empty() && uploads.empty()) return std::nullopt;
    return SpeedSummary{range_or_zero(downloads), range_or_zero(uploads), rows->size()};
}

}  // namespace pathlyra::ai::summary
