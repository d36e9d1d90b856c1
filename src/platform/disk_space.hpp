#pragma once
// Size and free space of the local disks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pathlyra::platform {

struct DiskSpace {
    std::string device;       // major:minor
    std::string mount_point;  // as mounted
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  // free to an unprivileged user
};

// One entry per local block device (its first mount in proc/self/mountinfo under `root`), measured at
// `root` joined with the mount point. Network filesystems, virtual ones and loop images are left out.
std::vector<DiskSpace> read_local_disks(const std::filesystem::path& root);

}  // namespace pathlyra::platform
