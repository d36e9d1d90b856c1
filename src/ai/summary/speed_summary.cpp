/*
 * Condenses the speed tests of a window into minimum, maximum and average per direction. Downloads
 * and uploads are gathered separately because a row may hold only one of them.
 */
#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

// A direction without any value reads {0, 0, 0} while the other has values.
MinMaxAvg range_or_zero(const std::vector<double>& values) {
    if (values.empty()) return {};
    return MinMaxAvg{*min_of(values), *max_of(values), *mean_of(values)};
}

}  // namespace

std::optional<SpeedSummary> summarize_speed(store::Connection& connection, std::int64_t start_ms,
                                            std::int64_t end_ms) {
    auto rows = store::speed_window_rows(connection, start_ms, end_ms);
    // A failed read and an empty window both give no summary.
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<double> downloads, uploads;
    for (const store::SpeedWindowRow& row : *rows) {
        if (row.download_mbps) downloads.push_back(*row.download_mbps);
        if (row.upload_mbps) uploads.push_back(*row.upload_mbps);
    }
    if (downloads.empty() && uploads.empty()) return std::nullopt;
    // rows->size() counts rows without values too: rows of 100, 50 and no download give an average
    // of 75 and a count of 3.
    return SpeedSummary{range_or_zero(downloads), range_or_zero(uploads), rows->size()};
}

}  // namespace pathlyra::ai::summary
