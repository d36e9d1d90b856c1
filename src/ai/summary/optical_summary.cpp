/*
 * Condenses the optical rows of a window into ranges, maxima, averages, an error count, the latest
 * status and a short list of recent samples. The rows are first reshaped into owned records, then
 * one pass gathers the present values of each column and finds the latest row. The figures come
 * from those columns, so a missing measurement lowers no average.
 */
#include <algorithm>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr std::size_t kRecentOpticalSamples = 20;

// The error code sits beside the sample because it is only counted; recentSamples receives the
// sample alone.
struct OpticalRow {
    OpticalSample sample;
    std::optional<std::string> error_code;
};

OpticalRow optical_row(store::OpticalWindowRow&& row) {
    OpticalRow out;
    out.sample.tsMs = row.ts_ms;
    out.sample.status = std::move(row.status);
    out.sample.powerRx = row.optical_power_rx;
    out.sample.powerTx = row.optical_power_tx;
    out.sample.attenUp = row.attenuation_up_db;
    out.sample.attenDown = row.attenuation_down_db;
    out.sample.rateDownMbps = row.rate_down_mbps;
    out.sample.rateUpMbps = row.rate_up_mbps;
    out.error_code = std::move(row.error_code);
    return out;
}

std::optional<MinMaxAvg> range_of(const std::vector<double>& values) {
    // The dereferences below need at least one value, so a column without any yields no range.
    if (values.empty()) return std::nullopt;
    return MinMaxAvg{*min_of(values), *max_of(values), *mean_of(values)};
}

}  // namespace

std::optional<OpticalSummary> summarize_optical(store::Connection& connection, std::int64_t start_ms,
                                                std::int64_t end_ms) {
    auto stored = store::optical_window_rows(connection, start_ms, end_ms);
    if (!stored || stored->empty()) return std::nullopt;
    std::vector<OpticalRow> rows;
    rows.reserve(stored->size());
    // This moves the texts out of the stored rows, so only the new records may be read from here
    // on.
    for (store::OpticalWindowRow& row : *stored) rows.push_back(optical_row(std::move(row)));
    std::vector<double> rx, tx, up, down, rate_down, rate_up;
    auto collect = [](std::vector<double>& into, const std::optional<double>& value) {
        if (value) into.push_back(*value);
    };
    OpticalSummary summary;
    summary.samples = rows.size();
    // Points into rows, as the sorted list below does, so rows must not grow or be reordered after
    // this.
    const OpticalRow* latest = nullptr;
    for (const OpticalRow& row : rows) {
        collect(rx, row.sample.powerRx);
        collect(tx, row.sample.powerTx);
        collect(up, row.sample.attenUp);
        collect(down, row.sample.attenDown);
        collect(rate_down, row.sample.rateDownMbps);
        collect(rate_up, row.sample.rateUpMbps);
        // An empty error code counts as no error, just like an absent one.
        if (row.error_code && !row.error_code->empty()) ++summary.errorCount;
        // With equal times the later row in query order wins; the first row always sets the
        // pointer, so it is not null after the loop.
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
    for (const OpticalRow& row : rows) newest.push_back(&row);
    // Equal times keep query order here: rows at 5, 9 (a) and 9 (b) are listed a, b, 5, while
    // latestStatus comes from b.
    std::stable_sort(newest.begin(), newest.end(), [](const OpticalRow* a, const OpticalRow* b) {
        return a->sample.tsMs > b->sample.tsMs;
    });
    newest.resize(std::min(newest.size(), kRecentOpticalSamples));
    for (const OpticalRow* row : newest) summary.recentSamples.push_back(row->sample);
    return summary;
}

}  // namespace pathlyra::ai::summary
