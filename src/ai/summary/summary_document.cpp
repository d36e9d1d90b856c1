/*
 * Turns the finished summary into JSON and supplies the arithmetic on its time window.
 */
#include "ai/summary/summary_document.hpp"

#include <limits>

namespace pathlyra::ai::summary {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

}  // namespace

std::string summary_text(const DataSummary& summary) {
    return json::to_text(summary);
}

json::Json summary_value(const DataSummary& summary) {
    return json::to_value(summary);
}

// Below a day minutes follow the hours; from a day on they are dropped: 90,000,000 ms is 90,000 s,
// so 1 day and (90,000 % 86,400) / 3,600 = 1 hour, "1d1h".
std::string format_duration_human(std::int64_t ms) {
    if (ms <= 0) return "0m";
    std::int64_t days = ms / kDayMs;
    std::int64_t seconds = ms / 1000;
    std::int64_t hours = (seconds % 86'400) / 3'600;
    std::int64_t minutes = (seconds % 3'600) / 60;
    if (ms >= kDayMs) {
        std::string text = std::to_string(days) + "d";
        if (hours >= 1) text += std::to_string(hours) + "h";
        return text;
    }
    if (hours >= 1) {
        std::string text = std::to_string(hours) + "h";
        if (minutes >= 1) text += std::to_string(minutes) + "m";
        return text;
    }
    // 30,000 ms gives 0 whole minutes and is shown as "1m".
    return std::to_string(minutes == 0 ? 1 : minutes) + "m";
}

std::int64_t window_length_ms(std::int64_t start_ms, std::int64_t end_ms) {
    std::int64_t length = 0;
    // The builtin reports overflow instead of running into undefined behaviour; the sign of the
    // true difference then picks the bound.
    if (!__builtin_sub_overflow(end_ms, start_ms, &length)) return length;
    return end_ms > start_ms ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
}

DataQuality assess_data_quality(std::int64_t start_ms, std::int64_t end_ms) {
    // A window of exactly the limit still counts as raw.
    bool aggregated = window_length_ms(start_ms, end_ms) > kRawWindowLimitMs;
    return DataQuality{aggregated ? "aggregated" : "raw", aggregated, {}, std::nullopt};
}

}  // namespace pathlyra::ai::summary
