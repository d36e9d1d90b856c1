#pragma once
// Time for all logic, injectable so that tests can set "now".
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace pathlyra {

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall time as whole milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
    virtual std::int64_t now_ms() const = 0;
    // Monotonic time for durations and deadlines.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::int64_t now_ms() const override {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        return ms < 0 ? 0 : ms;
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
};

// The process-wide clock unless a caller hands another.
const Clock& system_clock();

// `seconds` as milliseconds, saturated at the longest duration instead of overflowing.
inline std::chrono::milliseconds saturating_seconds(std::uint64_t seconds) {
    constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(INT64_MAX) / 1000;
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(seconds > kMaxSeconds ? INT64_MAX : seconds * 1000));
}

// a + b for durations that are not negative, saturated likewise.
inline std::chrono::milliseconds saturating_sum(std::chrono::milliseconds a, std::chrono::milliseconds b) {
    return a.count() > INT64_MAX - b.count() ? std::chrono::milliseconds(INT64_MAX) : a + b;
}

// A deadline `timeout` after `start`, saturated at the far future instead of overflowing.
inline std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point start,
                                                                 std::chrono::milliseconds timeout) {
    using time_point = std::chrono::steady_clock::time_point;
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(time_point::max() - start);
    if (timeout.count() < 0) return start;
    if (timeout >= room) return time_point::max();
    return start + timeout;
}

}  // namespace pathlyra
