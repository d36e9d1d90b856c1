#include <algorithm>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/summary_statements.hpp"
#include "ai/summary/window_rows.hpp"

namespace pathlyra::ai::summary {

namespace {

struct ResourceRow {
    double cpu = 0;
    std::int64_t memory_used = 0;
    std::int64_t memory_total = 0;
    double disk_used = 0;
    double disk_total = 0;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
};

std::optional<ResourceRow> read_resource_row(const store::Statement& row) {
    ResourceRow out;
    if (!read_column(row, 0, out.cpu) || !read_column(row, 1, out.memory_used) ||
        !read_column(row, 2, out.memory_total) || !read_column(row, 3, out.disk_used) ||
        !read_column(row, 4, out.disk_total) || !read_column(row, 5, out.rx) ||
        !read_column(row, 6, out.tx)) {
        return std::nullopt;
    }
    return out;
}

// Bytes per second over all rows as megabits per second, in this order of operations.
double mean_mbps(double byte_sum, std::size_t n) {
    return byte_sum / static_cast<double>(n) / 1'000'000.0 * 8.0;
}

}  // namespace

std::optional<ResourceSummary> summarize_resource(store::Connection& connection, std::int64_t start_ms,
                                                  std::int64_t end_ms) {
    // Only the processor loads are kept, for their sort; every other figure is folded in row order.
    std::vector<double> cpu;
    cpu.reserve(count_rows_in_window(connection, kResourceCountSql, start_ms, end_ms));
    RunningMean memory, disk;
    std::optional<double> memory_max;
    double rx = 0, tx = 0;
    bool read = for_each_window_row(
        connection, kResourceSql, start_ms, end_ms, read_resource_row, [&](const ResourceRow& row) {
            cpu.push_back(row.cpu);
            if (row.memory_total > 0) {
                double used =
                    static_cast<double>(row.memory_used) / static_cast<double>(row.memory_total) * 100.0;
                memory.add(used);
                keep_max(memory_max, used);
            }
            if (row.disk_total > 0) disk.add(row.disk_used / row.disk_total * 100.0);
            rx += static_cast<double>(row.rx);
            tx += static_cast<double>(row.tx);
        });
    if (!read || cpu.empty()) return std::nullopt;
    std::stable_sort(cpu.begin(), cpu.end());
    ResourceSummary summary;
    summary.cpuAvgPct = *mean_of(cpu);
    summary.cpuP95Pct = p95_of_sorted(cpu);
    summary.cpuMaxPct = cpu.back();
    summary.memoryAvgPct = memory.mean().value_or(0);
    summary.memoryMaxPct = memory_max.value_or(0);
    summary.diskAvgPct = disk.mean().value_or(0);
    summary.networkRxAvgMbps = mean_mbps(rx, cpu.size());
    summary.networkTxAvgMbps = mean_mbps(tx, cpu.size());
    return summary;
}

}  // namespace pathlyra::ai::summary
