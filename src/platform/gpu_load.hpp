#pragma once
// Load of the graphics processors whose driver reports one.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace pathlyra::platform {

// Busy percent of each card under sys/class/drm of `root` that has device/gpu_busy_percent, in card
// order; empty when no driver reports it.
std::vector<std::uint32_t> read_gpu_busy_percent(const std::filesystem::path& root);

}  // namespace pathlyra::platform
