#include "host/resource_monitor_state.hpp"

namespace pathlyra::host {

ResourceMonitorState::ResourceMonitorState(std::filesystem::path root_folder, const Clock& time)
    : root(std::move(root_folder)), clock(&time) {
    {
        // The first sample then reports the processor usage since start-up.
        auto machine = system.lock_ignoring_poison();
        if (auto times = platform::read_cpu_times(root)) machine->cpu_times = std::move(*times);
        if (auto memory = platform::read_memory_info(root)) machine->memory = *memory;
    }
    *networks.lock_ignoring_poison() = platform::read_interface_counters(root);
    *disks.lock_ignoring_poison() = platform::read_local_disks(root);
    auto cache = perf_cache.lock_ignoring_poison();
    cache->disk_busy = platform::read_disk_busy(root);
    cache->disk_busy_at = clock->steady_now();
}

}  // namespace pathlyra::host
