#include <algorithm>
#include <limits>
#include <map>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

// What is kept of a row: its latency and its site, 16 bytes where the row with its text took 88.
struct LatencyPoint {
    double latency = 0;
    std::uint32_t site = 0;
};

// The means over present values, folded in row order as the rows arrive. Every row of a pinged site counts
// toward loss and DNS time; only one with an answer has a jitter that was measured.
struct PresentMeans {
    std::uint64_t rows = 0;
    RunningMean loss, jitter, dns;

    void add(const store::LatencyWindowRow& row, bool answered) {
        ++rows;
        loss.add(row.packet_loss_pct);
        if (answered) jitter.add(row.jitter_ms);
        dns.add(row.dns_ms);
    }
};

// A figure of latency over rows none of which had an answer: unknown, written as null.
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// Per site, folded from the latencies of its answered rows sorted ascending: their sum in that order, the
// value at the 95th percentile's index and the last (largest) one.
struct SortedFolds {
    std::uint64_t rows = 0;
    std::uint64_t seen = 0;
    double sum = 0;
    double p95 = 0;
    double max = 0;
};

}  // namespace

std::optional<LatencySummary> summarize_latency(store::Connection& connection, std::int64_t start_ms,
                                                std::int64_t end_ms, std::uint64_t* unsent_rows) {
    // Every row of the window: room enough for the pinged ones.
    std::vector<LatencyPoint> points;
    points.reserve(store::count_in_window(connection, store::WindowCount::latency_samples, start_ms, end_ms)
                       .value_or(0));
    // Sites in byte order (std::string compares bytes as unsigned); ids in order of first appearance.
    std::map<std::string, std::uint32_t> site_ids;
    std::vector<PresentMeans> site_means;
    PresentMeans means;
    std::optional<double> dns_max;
    std::map<std::string, std::uint64_t> unmeasured;
    std::uint64_t unsent = 0;
    auto take = [&](store::LatencyWindowRow&& row) {
        auto [at, added] =
            site_ids.try_emplace(std::move(row.target), static_cast<std::uint32_t>(site_ids.size()));
        if (added) site_means.emplace_back();
        // A row that lost every request holds a placeholder, not a latency.
        const bool answered = store::answered(row.packet_loss_pct);
        if (answered) points.push_back({row.latency_ms, at->second});
        means.add(row, answered);
        site_means[at->second].add(row, answered);
        if (row.dns_ms) keep_max(dns_max, *row.dns_ms);
    };
    // A site to which no request was sent is named apart, when its name reads.
    auto unsent_row = [&](std::optional<std::string>&& site) {
        ++unsent;
        if (site) ++unmeasured[std::move(*site)];
    };
    auto read = store::read_latency_window(connection, start_ms, end_ms, take, unsent_row);
    if (unsent_rows) *unsent_rows = unsent;
    if (!read || (site_ids.empty() && unmeasured.empty())) return std::nullopt;
    LatencySummary summary;
    if (!unmeasured.empty()) {
        summary.unmeasuredSites.emplace();
        for (auto& [site, rows] : unmeasured) summary.unmeasuredSites->push_back({site, rows});
    }

    // One stable sort serves every site: the rows of one site, taken in this order, are exactly that
    // site's latencies stably sorted.
    std::stable_sort(points.begin(), points.end(),
                     [](const LatencyPoint& a, const LatencyPoint& b) { return a.latency < b.latency; });
    std::vector<SortedFolds> sites(site_ids.size());
    for (const LatencyPoint& point : points) ++sites[point.site].rows;
    double sum = 0;
    for (const LatencyPoint& point : points) {
        sum += point.latency;
        SortedFolds& site = sites[point.site];
        if (site.seen++ == p95_index(site.rows)) site.p95 = point.latency;
        site.sum += point.latency;
        site.max = point.latency;
    }

    const std::size_t n = points.size();
    if (n > 0) {
        summary.avgMs = sum / static_cast<double>(n);
        summary.p95Ms = points[p95_index(n)].latency;
        summary.minMs = points.front().latency;
        summary.maxMs = points.back().latency;
        summary.jitterAvgMs = means.jitter.mean().value_or(0);
    } else {
        summary.avgMs = summary.p95Ms = summary.minMs = summary.maxMs = summary.jitterAvgMs = kUnknown;
    }
    // Nothing was sent at all: no loss is known either.
    summary.packetLossPct = means.rows > 0 ? means.loss.mean().value_or(0) : kUnknown;
    summary.sampleCount = means.rows;
    summary.dnsAvgMs = means.dns.mean();
    summary.dnsMaxMs = dns_max;
    for (const auto& [site, id] : site_ids) {
        const SortedFolds& folds = sites[id];
        const PresentMeans& site_mean = site_means[id];
        const bool heard = folds.rows > 0;
        summary.sitesTested.push_back(site);
        summary.perSite.push_back(SiteLatency{
            site, heard ? folds.sum / static_cast<double>(folds.rows) : kUnknown,
            heard ? folds.p95 : kUnknown, heard ? folds.max : kUnknown, site_mean.loss.mean().value_or(0),
            heard ? site_mean.jitter.mean().value_or(0) : kUnknown, site_mean.rows, site_mean.dns.mean()});
    }
    return summary;
}

}  // namespace pathlyra::ai::summary
