#pragma once
// The resource monitor's state, one for the process: the readers it keeps between samples, the baselines
// of the network rates and the disk activity, the anomaly window and the open resource run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "host/anomaly_window.hpp"
#include "platform/cpu_times.hpp"
#include "platform/disk_activity.hpp"
#include "platform/disk_space.hpp"
#include "platform/interface_counters.hpp"
#include "platform/memory_info.hpp"
#include "platform/process_table.hpp"

namespace pathlyra::host {

// Processors, memory and processes, refreshed in place.
struct MachineReadings {
    platform::CpuTimesReading cpu_times;  // at the last refresh, the start of the next usage interval
    float cpu_overall_pct = 0;
    std::vector<float> cpu_per_core_pct;
    platform::MemoryInfo memory;
    platform::ProcessTable processes;
};

// The slow readings, refreshed on every fifth sample.
struct PerfCache {
    std::optional<std::uint32_t> gpu_utilization_pct;
    std::optional<std::uint32_t> disk_active_pct;
    // The disks' busy times at the last refresh, the start of the next activity interval.
    std::optional<std::vector<platform::DiskBusyTime>> disk_busy;
    std::chrono::steady_clock::time_point disk_busy_at{};
};

// What one sample carries over to the next.
struct ResourceReadings {
    MachineReadings system;
    std::vector<platform::InterfaceCounter> networks;
    std::vector<platform::DiskSpace> disks;
    std::optional<std::chrono::steady_clock::time_point> last_sample_at;
    std::uint64_t last_rx_total = 0;
    std::uint64_t last_tx_total = 0;
    PerfCache perf_cache;
    AnomalyWindow anomaly_window;
};

struct ResourceMonitorState {
    // Reads the machine under `root` (the system's own "/" in the program); takes time from `clock`.
    explicit ResourceMonitorState(std::filesystem::path root = "/", const Clock& clock = system_clock());

    const std::filesystem::path root;
    const Clock* clock;

    // Moves on every sample, even one that then fails, so the cadence of the slow readings holds.
    std::atomic<std::uint32_t> sample_counter = 0;
    // Guards every reading and baseline. No file is read under it: a sample reads the counters first, then
    // takes the lock once to compare them with the baselines and keep them. Never held with `current_run_id`.
    Guarded<ResourceReadings> readings;
    // The open resource run. Held across the store's write of a sample, so that a run being closed or
    // replaced never receives the row; its poisoning only stops the storing, never the sampling.
    Guarded<std::optional<std::string>> current_run_id;
    // Why the history has not kept this run's samples, from a failed write until one succeeds. Taken after
    // `current_run_id` where both are held.
    Guarded<std::optional<std::string>> unsaved;
};

}  // namespace pathlyra::host
