#include <algorithm>
#include <map>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/summary_statements.hpp"
#include "ai/summary/window_rows.hpp"

namespace pathlyra::ai::summary {

namespace {

struct LatencyRow {
    std::string target;
    double latency = 0;
    std::optional<double> loss;
    std::optional<double> jitter;
    std::optional<double> dns;
};

std::optional<LatencyRow> read_latency_row(const store::Statement& row) {
    LatencyRow out;
    if (!read_column(row, 0, out.target) || !read_column(row, 1, out.latency) ||
        !read_column(row, 2, out.loss) || !read_column(row, 3, out.jitter) || !read_column(row, 4, out.dns)) {
        return std::nullopt;
    }
    return out;
}

struct LatencyFigures {
    std::vector<double> sorted;
    std::optional<double> avg;
    std::optional<double> loss;
    std::optional<double> jitter;
    std::vector<double> dns;
};

// Latencies sorted and summed ascending; loss, jitter and DNS means over the present values in row order.
LatencyFigures figures_of(const std::vector<const LatencyRow*>& rows) {
    LatencyFigures figures;
    std::vector<double> loss, jitter;
    for (const LatencyRow* row : rows) {
        figures.sorted.push_back(row->latency);
        if (row->loss) loss.push_back(*row->loss);
        if (row->jitter) jitter.push_back(*row->jitter);
        if (row->dns) figures.dns.push_back(*row->dns);
    }
    std::stable_sort(figures.sorted.begin(), figures.sorted.end());
    figures.avg = mean_of(figures.sorted);
    figures.loss = mean_of(loss);
    figures.jitter = mean_of(jitter);
    return figures;
}

SiteLatency latency_site_stats(const std::string& target, const std::vector<const LatencyRow*>& rows) {
    LatencyFigures figures = figures_of(rows);
    return SiteLatency{target,
                       *figures.avg,
                       p95_of_sorted(figures.sorted),
                       figures.sorted.back(),
                       figures.loss.value_or(0),
                       figures.jitter.value_or(0),
                       rows.size(),
                       mean_of(figures.dns)};
}

}  // namespace

std::optional<LatencySummary> summarize_latency(store::Connection& connection, std::int64_t start_ms,
                                                std::int64_t end_ms) {
    auto rows = read_window_rows<LatencyRow>(connection, kLatencySql, start_ms, end_ms, read_latency_row);
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<const LatencyRow*> all;
    // Sites in byte order (std::string compares bytes as unsigned).
    std::map<std::string, std::vector<const LatencyRow*>> by_site;
    for (const LatencyRow& row : *rows) {
        all.push_back(&row);
        by_site[row.target].push_back(&row);
    }
    LatencyFigures figures = figures_of(all);
    LatencySummary summary;
    summary.avgMs = *figures.avg;
    summary.p95Ms = p95_of_sorted(figures.sorted);
    summary.minMs = figures.sorted.front();
    summary.maxMs = figures.sorted.back();
    summary.packetLossPct = figures.loss.value_or(0);
    summary.jitterAvgMs = figures.jitter.value_or(0);
    summary.sampleCount = rows->size();
    summary.dnsAvgMs = mean_of(figures.dns);
    summary.dnsMaxMs = max_of(figures.dns);
    for (const auto& [site, site_rows] : by_site) {
        summary.sitesTested.push_back(site);
        summary.perSite.push_back(latency_site_stats(site, site_rows));
    }
    return summary;
}

}  // namespace pathlyra::ai::summary
