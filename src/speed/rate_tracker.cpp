#include "speed/rate_tracker.hpp"

#include <algorithm>

namespace pathlyra::speed {

namespace {

// How far a counter moved since the last tick; one that went back moved nothing.
std::uint64_t advance(std::uint64_t counter, std::uint64_t& last) {
    std::uint64_t delta = counter >= last ? counter - last : 0;
    last = counter;
    return delta;
}

}  // namespace

double RateTracker::update(std::uint64_t counter, double t_ms, std::uint64_t taken_back) {
    std::uint64_t delta_bytes = advance(counter, last_count_);
    std::uint64_t delta_taken_back = advance(taken_back, last_taken_back_);
    double delta_ms = std::max(t_ms - last_ms_, 0.0);
    last_ms_ = t_ms;
    if (t_ms >= next_decay_ms_) {
        accumulated_bytes_ *= decay_factor_;
        accumulated_ms_ *= decay_factor_;
        next_decay_ms_ += timing_.decay_period_ms;
    }
    // Bytes taken back may have been counted before a decay shrank them; the estimate never goes below 0.
    accumulated_bytes_ = std::max(
        accumulated_bytes_ + static_cast<double>(delta_bytes) - static_cast<double>(delta_taken_back), 0.0);
    accumulated_ms_ += delta_ms;
    double rate = accumulated_ms_ <= 0 ? 0 : accumulated_bytes_ / accumulated_ms_ / 125.0 * kRateFactor;
    if (rate > 0 && t_ms >= timing_.sampling_start_ms) samples_.push_back(rate);
    return rate;
}

double phase_rate_mbps(const std::vector<double>& samples, std::uint64_t window_bytes,
                       double window_seconds) {
    if (!samples.empty()) {
        double sum = 0;
        for (double sample : samples) sum += sample;
        return sum / static_cast<double>(samples.size());
    }
    if (window_seconds <= 0) return 0;
    return static_cast<double>(window_bytes) * 8.0 / (window_seconds * 1'000'000.0);
}

}  // namespace pathlyra::speed
