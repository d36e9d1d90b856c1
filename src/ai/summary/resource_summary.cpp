/*
 * Folds the resource rows of a window into processor, memory, disk and network figures. The rows
 * arrive one at a time through a callback that keeps running sums and means, while processor loads
 * are stored because their percentile needs sorted values.
 */
#include <algorithm>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

// Bytes per second over all rows as megabits per second, in this order of operations.
double mean_mbps(double byte_sum, std::size_t n) {
    // Two rows summing to 25,000,000 bytes per second average 12,500,000, which gives 100 megabits
    // per second.
    return byte_sum / static_cast<double>(n) / 1'000'000.0 * 8.0;
}

}  // namespace

std::optional<ResourceSummary> summarize_resource(store::Connection& connection, std::int64_t start_ms,
                                                  std::int64_t end_ms) {
    // Only the processor loads are kept, for their sort; every other figure is folded in row order.
    std::vector<double> cpu;
    cpu.reserve(store::count_in_window(connection, store::WindowCount::resource_samples, start_ms, end_ms)
                    .value_or(0));
    RunningMean memory, disk;
    std::optional<double> memory_max;
    double rx = 0, tx = 0;
    auto read =
        store::read_resource_window(connection, start_ms, end_ms, [&](store::ResourceWindowRow&& row) {
            cpu.push_back(row.cpu_overall_pct);
            // A total of zero or less would make the share meaningless, so the row is skipped for
            // memory but still counts for processor and network.
            if (row.memory_total_mb > 0) {
                double used = static_cast<double>(row.memory_used_mb) /
                              static_cast<double>(row.memory_total_mb) * 100.0;
                memory.add(used);
                keep_max(memory_max, used);
            }
            if (row.disk_total_gb > 0) disk.add(row.disk_used_gb / row.disk_total_gb * 100.0);
            rx += static_cast<double>(row.net_rx_bps);
            tx += static_cast<double>(row.net_tx_bps);
        });
    if (!read || cpu.empty()) return std::nullopt;
    // The percentile and the maximum taken from the back both rely on this ascending order.
    std::stable_sort(cpu.begin(), cpu.end());
    ResourceSummary summary;
    summary.cpuAvgPct = *mean_of(cpu);
    summary.cpuP95Pct = p95_of_sorted(cpu);
    summary.cpuMaxPct = cpu.back();
    summary.memoryAvgPct = memory.mean().value_or(0);
    summary.memoryMaxPct = memory_max.value_or(0);
    summary.diskAvgPct = disk.mean().value_or(0);
    // Each row adds exactly one processor load, so the size of cpu is the row count.
    summary.networkRxAvgMbps = mean_mbps(rx, cpu.size());
    summary.networkTxAvgMbps = mean_mbps(tx, cpu.size());
    return summary;
}

}  // namespace pathlyra::ai::summary
