#pragma once
// The tuning of the route probe: a settings record kept by the history store and edited on the settings
// page. Every copy handed out is normalised.
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/json/record.hpp"

namespace pathlyra::route {

struct RouteProbeSettings {
    std::string target;
    std::uint16_t destPort = 63879;
    std::uint16_t srcPortStart = 20161;
    std::uint8_t srcPortCount = 8;
    std::uint32_t maxHops = 30;
    std::uint8_t probesPerHop = 3;
    std::uint64_t fastTimeoutMs = 1200;
    double lossThresholdPct = 50.0;
    double perHopLatencyThresholdMs = 200.0;
    double latencyRefMs = 500.0;
    double alpha = 0.5;
    double beta = 0.5;

    bool operator==(const RouteProbeSettings&) const = default;
};

constexpr auto json_record(std::type_identity<RouteProbeSettings>) {
    using namespace pathlyra::json;
    using S = RouteProbeSettings;
    return record<S>(
        "RouteProbeSettings", field("target", &S::target), field("destPort", &S::destPort),
        field("srcPortStart", &S::srcPortStart), field("srcPortCount", &S::srcPortCount),
        field("maxHops", &S::maxHops), field("probesPerHop", &S::probesPerHop),
        field("fastTimeoutMs", &S::fastTimeoutMs), field("lossThresholdPct", &S::lossThresholdPct),
        field("perHopLatencyThresholdMs", &S::perHopLatencyThresholdMs),
        field("latencyRefMs", &S::latencyRefMs), field("alpha", &S::alpha), field("beta", &S::beta));
}

// Brings every field into its range; beta always follows from the clamped alpha.
RouteProbeSettings normalize_route_probe_settings(RouteProbeSettings settings);

// The compact JSON text in field order, the form both the settings row and the commands use.
std::string serialize_route_probe_settings(const RouteProbeSettings& settings);

}  // namespace pathlyra::route
