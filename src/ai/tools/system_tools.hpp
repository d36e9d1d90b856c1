#pragma once
// The tools that read the PC now or only acknowledge: the CPU and memory snapshot and the remedy
// suggestion, which runs nothing.
#include <chrono>
#include <filesystem>
#include <memory>

#include "ai/tools/tool.hpp"

namespace pathlyra::ai::tools {

std::unique_ptr<Tool> make_realtime_snapshot_tool();
std::unique_ptr<Tool> make_suggest_remediation_tool();

// CPU use over `interval` from two readings of proc/stat under `root`, and physical memory from
// proc/meminfo; figures that cannot be read count as 0.
json::Json take_realtime_snapshot(const std::filesystem::path& root, std::chrono::milliseconds interval);

}  // namespace pathlyra::ai::tools
