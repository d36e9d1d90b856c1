#include <algorithm>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/summary_statements.hpp"
#include "ai/summary/window_rows.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr std::size_t kRecentOpticalSamples = 20;

struct OpticalRow {
    OpticalSample sample;
    std::optional<std::string> error_code;
};

std::optional<OpticalRow> read_optical_row(const store::Statement& row) {
    OpticalRow out;
    if (!read_column(row, 0, out.sample.tsMs) || !read_column(row, 1, out.sample.status)) return std::nullopt;
    out.sample.powerRx = lenient_real(row, 2);
    out.sample.powerTx = lenient_real(row, 3);
    out.sample.attenUp = lenient_real(row, 4);
    out.sample.attenDown = lenient_real(row, 5);
    out.sample.rateDownMbps = lenient_real(row, 6);
    out.sample.rateUpMbps = lenient_real(row, 7);
    out.error_code = utf8_column(row, 8);
    return out;
}

std::optional<MinMaxAvg> range_of(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    return MinMaxAvg{*min_of(values), *max_of(values), *mean_of(values)};
}

}  // namespace

std::optional<OpticalSummary> summarize_optical(store::Connection& connection, std::int64_t start_ms,
                                                std::int64_t end_ms) {
    auto rows = read_window_rows<OpticalRow>(connection, kOpticalSql, start_ms, end_ms, read_optical_row);
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<double> rx, tx, up, down, rate_down, rate_up;
    auto collect = [](std::vector<double>& into, const std::optional<double>& value) {
        if (value) into.push_back(*value);
    };
    OpticalSummary summary;
    summary.samples = rows->size();
    const OpticalRow* latest = nullptr;
    for (const OpticalRow& row : *rows) {
        collect(rx, row.sample.powerRx);
        collect(tx, row.sample.powerTx);
        collect(up, row.sample.attenUp);
        collect(down, row.sample.attenDown);
        collect(rate_down, row.sample.rateDownMbps);
        collect(rate_up, row.sample.rateUpMbps);
        if (row.error_code && !row.error_code->empty()) ++summary.errorCount;
        if (!latest || row.sample.tsMs >= latest->sample.tsMs) latest = &row;
    }
    summary.powerRxRange = range_of(rx);
    summary.powerTxRange = range_of(tx);
    summary.attenuationUpMax = max_of(up);
    summary.attenuationDownMax = max_of(down);
    summary.rateDownAvgMbps = mean_of(rate_down);
    summary.rateUpAvgMbps = mean_of(rate_up);
    summary.latestStatus = latest->sample.status;
    std::vector<const OpticalRow*> newest;
    for (const OpticalRow& row : *rows) newest.push_back(&row);
    std::stable_sort(newest.begin(), newest.end(), [](const OpticalRow* a, const OpticalRow* b) {
        return a->sample.tsMs > b->sample.tsMs;
    });
    newest.resize(std::min(newest.size(), kRecentOpticalSamples));
    for (const OpticalRow* row : newest) summary.recentSamples.push_back(row->sample);
    return summary;
}

}  // namespace pathlyra::ai::summary
