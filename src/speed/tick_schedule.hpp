#pragma once
// The ticks of a phase on a fixed grid from its start: a tick that comes late (a busy machine) does not push
// the later ones back, so a phase gives its full count of points; ticks missed outright are skipped, not
// bunched.

#include <algorithm>
#include <chrono>

namespace pathlyra::speed {

class TickSchedule {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TickSchedule(TimePoint start, std::chrono::nanoseconds tick) : next_(start + tick), tick_(tick) {}

    // How long to wait from `now` for the next tick; the tick after it is then due one interval later.
    std::chrono::nanoseconds until_next(TimePoint now) {
        if (tick_ <= std::chrono::nanoseconds::zero()) return tick_;
        // Late: the latest tick already due is taken at once; those before it are gone.
        if (next_ <= now) next_ += (now - next_) / tick_ * tick_;
        const auto wait = std::max(next_ - now, std::chrono::nanoseconds::zero());
        next_ += tick_;
        return wait;
    }

  private:
    TimePoint next_;
    std::chrono::nanoseconds tick_;
};

}  // namespace pathlyra::speed
