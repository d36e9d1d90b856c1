#pragma once
// The rate estimate of one measurement window: bytes over time accumulated tick by tick, both scaled
// down once early in the window so that the slow start of the connections weighs little.
#include <cstdint>
#include <vector>

namespace pathlyra::speed {

struct RateTrackerTiming {
    double first_decay_ms = 2000;
    double decay_period_ms = 10000;
    double sampling_start_ms = 4000;
};

// Every rate is scaled by this factor.
inline constexpr double kRateFactor = 1.04;

class RateTracker {
  public:
    RateTracker(double decay_factor, RateTrackerTiming timing = {})
        : next_decay_ms_(timing.first_decay_ms), timing_(timing), decay_factor_(decay_factor) {}

    // One tick: the byte counter now, the whole milliseconds since the window start and the counter of
    // bytes taken back (those of uploads that were not accepted). Answers the current rate in Mbit/s and
    // keeps it as a sample once sampling has begun and the rate is above 0.
    double update(std::uint64_t counter, double t_ms, std::uint64_t taken_back = 0);

    const std::vector<double>& samples() const { return samples_; }

  private:
    double accumulated_bytes_ = 0;
    double accumulated_ms_ = 0;
    std::uint64_t last_count_ = 0;
    std::uint64_t last_taken_back_ = 0;
    double last_ms_ = 0;
    double next_decay_ms_;
    RateTrackerTiming timing_;
    double decay_factor_;
    std::vector<double> samples_;
};

// The phase result: the mean of the samples, or without samples the plain average over the window.
double phase_rate_mbps(const std::vector<double>& samples, std::uint64_t window_bytes, double window_seconds);

}  // namespace pathlyra::speed
