/*
 * Compares each load sample with the mean of the recent ones and reports sudden rises, with a
 * quiet time between reports. The caller owns the window and passes the same one each time, as it
 * carries both the samples and the time of the last report.
 */
#include "host/anomaly_window.hpp"

namespace pathlyra::host {

namespace {

// The count must not be zero. Slots fill from 0 upwards, so the first `count` are the ones in use.
float mean_of(const std::array<float, 5>& ring, std::uint32_t count) {
    float sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum += ring[i];
    return sum / static_cast<float>(count);
}

}  // namespace

bool detect_resource_anomaly(AnomalyWindow& window, float cpu, float memory, float disk, float gpu,
                             std::uint64_t timestamp_ms) {
    bool anomalous = false;
    // Judged before the sample is stored, so that a spike does not raise its own mean. With a mean
    // of 30, a load of 51 is anomalous and 50 is not.
    if (std::uint32_t n = window.filled; n >= 3) {
        anomalous = cpu - mean_of(window.cpu, n) > kAnomalyJumpPoints ||
                    memory - mean_of(window.memory, n) > kAnomalyJumpPoints ||
                    disk - mean_of(window.disk, n) > kAnomalyJumpPoints ||
                    gpu - mean_of(window.gpu, n) > kAnomalyJumpPoints;
    }
    std::uint32_t slot = window.next_slot % 5;
    window.cpu[slot] = cpu;
    window.memory[slot] = memory;
    window.disk[slot] = disk;
    window.gpu[slot] = gpu;
    window.next_slot = (slot + 1) % 5;
    window.filled = window.filled < 5 ? window.filled + 1 : 5;

    if (!anomalous) return false;
    // A clock that went backwards gives 0 instead of a wrapped huge difference, and so stays
    // quiet. Suppressed anomalies do not extend the quiet time.
    std::uint64_t since = timestamp_ms > window.last_anomaly_ms ? timestamp_ms - window.last_anomaly_ms : 0;
    if (since < kAnomalyQuietMs) return false;
    window.last_anomaly_ms = timestamp_ms;
    return true;
}

}  // namespace pathlyra::host
