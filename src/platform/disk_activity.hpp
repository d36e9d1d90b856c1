#pragma once
// Time the physical disks spent doing I/O, for an activity percent between two readings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pathlyra::platform {

struct DiskBusyTime {
    std::string name;
    std::uint64_t busy_ms = 0;
};

// Whole disks of proc/diskstats under `root` that have a device under sys/block (partitions, loop, RAM and
// mapper devices left out); none when diskstats cannot be read.
std::optional<std::vector<DiskBusyTime>> read_disk_busy(const std::filesystem::path& root);

}  // namespace pathlyra::platform
