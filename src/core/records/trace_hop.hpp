#pragma once
// One hop of a route trace as the trace tool's console line gives it; the trace run sends, returns and
// stores it.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

inline constexpr std::string_view kHopOk = "ok";
inline constexpr std::string_view kHopTimeout = "timeout";

struct TraceHop {
    std::uint32_t hop = 0;
    std::string address;  // numeric IPv4 or IPv6 address, or "*"
    std::vector<double> rtt_samples_ms;
    double avg_ms = 0;
    std::uint8_t timeout_count = 0;
    std::string status;  // "ok" or "timeout"

    bool operator==(const TraceHop&) const = default;
};

constexpr auto json_record(std::type_identity<TraceHop>) {
    using namespace pathlyra::json;
    return record<TraceHop>(
        "TraceHop", field("hop", &TraceHop::hop), field("address", &TraceHop::address),
        field("rtt_samples_ms", &TraceHop::rtt_samples_ms), field("avg_ms", &TraceHop::avg_ms),
        field("timeout_count", &TraceHop::timeout_count), field("status", &TraceHop::status));
}

}  // namespace pathlyra::records
