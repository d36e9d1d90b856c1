#pragma once
// The last five samples' loads, against which a new sample is judged anomalous: 20 points above the mean
// of CPU, memory, disk or GPU, at most one report per 5 s.
#include <array>
#include <cstdint>

namespace pathlyra::host {

struct AnomalyWindow {
    std::array<float, 5> cpu{};
    std::array<float, 5> memory{};
    std::array<float, 5> disk{};
    std::array<float, 5> gpu{};
    std::uint32_t next_slot = 0;
    std::uint32_t filled = 0;
    std::uint64_t last_anomaly_ms = 0;
};

inline constexpr float kAnomalyJumpPoints = 20;
inline constexpr std::uint64_t kAnomalyQuietMs = 5000;

// Judges the sample against the window (once it holds 3 samples), then adds it to the window.
bool detect_resource_anomaly(AnomalyWindow& window, float cpu, float memory, float disk, float gpu,
                             std::uint64_t timestamp_ms);

}  // namespace pathlyra::host
