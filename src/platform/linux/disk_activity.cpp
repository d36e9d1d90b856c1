#include "platform/disk_activity.hpp"

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

std::optional<std::vector<DiskBusyTime>> read_disk_busy(const std::filesystem::path& root) {
    auto text = linux_files::read_file(root / "proc/diskstats");
    if (!text) return std::nullopt;
    std::vector<DiskBusyTime> disks;
    for (std::string_view line : linux_files::lines_of(*text)) {
        // major minor name reads ... ; field 13 (index 12) is the time spent doing I/O, in ms.
        auto fields = linux_files::fields_of(line);
        if (fields.size() < 13) continue;
        std::string name(fields[2]);
        // Only whole disks backed by a device: partitions are not in sys/block, and loop, RAM and
        // device-mapper entries have no device of their own.
        std::error_code error;
        if (!std::filesystem::exists(root / "sys/block" / name / "device", error)) continue;
        if (auto busy = linux_files::parse_unsigned(fields[12])) disks.push_back({std::move(name), *busy});
    }
    return disks;
}

}  // namespace pathlyra::platform
