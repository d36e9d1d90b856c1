/*
 * Takes the machine's first readings when the state is created, so that the first sample already
 * has baselines to compare with.
 */
#include "host/resource_monitor_state.hpp"

namespace pathlyra::host {

ResourceMonitorState::ResourceMonitorState(std::filesystem::path root_folder, const Clock& time)
    : root(std::move(root_folder)), clock(&time) {
    // Filled outside the lock and moved in whole; a failed processor or memory reading leaves its
    // member at the default.
    ResourceReadings first;
    // The first sample then reports the processor usage since start-up.
    if (auto times = platform::read_cpu_times(root)) first.system.cpu_times = std::move(*times);
    if (auto memory = platform::read_memory_info(root)) first.system.memory = *memory;
    first.networks = platform::read_interface_counters(root);
    first.disks = platform::read_local_disks(root);
    first.perf_cache.disk_busy = platform::read_disk_busy(root);
    first.perf_cache.disk_busy_at = clock->steady_now();
    *readings.lock_ignoring_poison() = std::move(first);
}

}  // namespace pathlyra::host
