#pragma once
// Processor time counters: the whole machine and each logical processor, for usage between two readings.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace pathlyra::platform {

struct CpuTimes {
    std::uint64_t idle = 0;   // idle and waiting for I/O
    std::uint64_t total = 0;  // every kind of time
};

struct CpuTimesReading {
    CpuTimes all;
    std::vector<CpuTimes> cores;  // in processor order
};

// From proc/stat under `root`.
Result<CpuTimesReading> read_cpu_times(const std::filesystem::path& root);

// Percent of the time between two readings that the processor was busy; 0 when no time passed.
float cpu_usage_percent(const CpuTimes& before, const CpuTimes& after);

}  // namespace pathlyra::platform
