#pragma once
// One sample of the machine's load: processors, memory and swap, disks, GPU, network rates and the top
// processes. Every caller (the resource page, the AI summary, the diagnosis skill) samples through the
// same state, so all advance one counter, one network baseline and one anomaly window.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/process_usage.hpp"
#include "core/result.hpp"
#include "host/host_records.hpp"
#include "host/resource_monitor_state.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::host {

// Processes are re-read on every third sample (when a top list is asked for), the GPU and disk activity
// on every fifth; the first sample after start-up does both.
inline constexpr std::uint32_t kProcessRefreshEvery = 3;
inline constexpr std::uint32_t kSlowReadingsEvery = 5;

// Fails only with the poisoned-lock text. While a resource run is open the sample is offered to the store,
// which writes it when due; a store failure never fails the sample.
Result<records::ResourceSnapshot> sample_resource_snapshot(ResourceMonitorState& state,
                                                           store::DataStoreState& store,
                                                           std::uint64_t cpu_top_count,
                                                           std::uint64_t memory_top_count);

// The snapshot as a JSON value (keys in byte order, singles widened), for the diagnosis pipeline.
json::Json serialize_resource_snapshot(const records::ResourceSnapshot& snapshot);

struct TopProcesses {
    std::vector<records::ProcessUsage> by_cpu;
    std::vector<records::ProcessUsage> by_memory;
};

// The first rows by CPU usage and by memory, from the table's order: ties in CPU keep that order, ties in
// memory come by descending CPU usage.
TopProcesses select_top_processes(std::vector<records::ProcessUsage> processes, std::uint64_t cpu_count,
                                  std::uint64_t memory_count);

// Bytes per second between two counter readings; 0 when the counter went down or time did not pass.
std::uint64_t rate_per_second(std::uint64_t now, std::uint64_t before, double elapsed_seconds);

// The disks' busy share of the interval, summed over the disks and at most 100; none without disks.
std::optional<std::uint32_t> disk_active_percent(const std::vector<platform::DiskBusyTime>& before,
                                                 const std::vector<platform::DiskBusyTime>& after,
                                                 double elapsed_ms);

// The GPUs' load summed, at most 100; none when no GPU reports one.
std::optional<std::uint32_t> gpu_utilization_percent(const std::vector<std::uint32_t>& busy);

}  // namespace pathlyra::host
