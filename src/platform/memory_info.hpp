#pragma once
// Physical memory and swap of the machine.
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace pathlyra::platform {

struct MemoryInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t swap_free_bytes = 0;
};

// From proc/meminfo under `root`.
Result<MemoryInfo> read_memory_info(const std::filesystem::path& root);

}  // namespace pathlyra::platform
