#pragma once
// The result of one speed test, as answered, stored and handed to the assistant.
#include <optional>
#include <string>
#include <type_traits>

#include "core/json/record.hpp"

namespace pathlyra::records {

// Rates in Mbit/s rounded to two decimals; the speed test measures no latency, so both times stay 0.
struct SpeedTestResult {
    double download_mbps = 0;
    double upload_mbps = 0;
    double latency_ms = 0;
    double jitter_ms = 0;
    // Why the history could not keep this result; left out of the written record when it did.
    std::optional<std::string> not_saved;
};

constexpr auto json_record(std::type_identity<SpeedTestResult>) {
    using namespace pathlyra::json;
    return record<SpeedTestResult>("SpeedTestResult", field("download_mbps", &SpeedTestResult::download_mbps),
                                   field("upload_mbps", &SpeedTestResult::upload_mbps),
                                   field("latency_ms", &SpeedTestResult::latency_ms),
                                   field("jitter_ms", &SpeedTestResult::jitter_ms),
                                   field("not_saved", &SpeedTestResult::not_saved).omitted_when_absent());
}

}  // namespace pathlyra::records
