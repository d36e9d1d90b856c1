/*
 * Wall-clock milliseconds and steady time both come from one atomic count, so they agree and stand
 * still until set or advance changes it.
 */
#pragma once
// A clock whose "now" the test sets.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/clock.hpp"

namespace pathlyra::test_support {

class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::int64_t start) : now_(start) {}
    std::int64_t now_ms() const override { return now_.load(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_.load()));
    }
    // An earlier value also takes steady_now back, which a real steady clock never does.
    void set(std::int64_t ms) { now_ = ms; }
    void advance(std::int64_t ms) { now_ += ms; }

  private:
    // Atomic, so one thread can move the time while others read it.
    std::atomic<std::int64_t> now_;
};

}  // namespace pathlyra::test_support
