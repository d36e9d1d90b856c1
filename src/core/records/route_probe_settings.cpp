/*
 * Brings probe settings into usable ranges and turns them into JSON text. The normalising function
 * works on its own copy, field by field, and derives beta last because it needs the clamped alpha.
 */
#include "core/records/route_probe_settings.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::route {

RouteProbeSettings normalize_route_probe_settings(RouteProbeSettings s) {
    s.target = std::string(text::trim(s.target));
    // Ports 0 and 8889 are both replaced by the default, so neither survives as a destination.
    if (s.destPort == 0 || s.destPort == 8889) s.destPort = 63879;
    if (s.srcPortStart < 1024) s.srcPortStart = 20161;
    s.srcPortCount = s.srcPortCount == 0 ? 1 : std::min<std::uint8_t>(s.srcPortCount, 20);
    s.maxHops = s.maxHops == 0 ? 1 : std::min<std::uint32_t>(s.maxHops, 64);
    s.probesPerHop = s.probesPerHop == 0 ? 1 : std::min<std::uint8_t>(s.probesPerHop, 10);
    s.fastTimeoutMs = std::min<std::uint64_t>(std::max<std::uint64_t>(s.fastTimeoutMs, 100), 10000);
    // max/min in this order so that a NaN falls to the lower bound, as the clamp rule reads.
    s.lossThresholdPct = std::min(std::max(s.lossThresholdPct, 0.0), 100.0);
    s.perHopLatencyThresholdMs = std::min(std::max(s.perHopLatencyThresholdMs, 1.0), 10000.0);
    s.latencyRefMs = std::min(std::max(s.latencyRefMs, 1.0), 100000.0);
    s.alpha = std::min(std::max(s.alpha, 0.0), 1.0);
    // The incoming beta is overwritten: alpha 0.3 gives 0.7, and alpha 1.7, clamped to 1, gives 0.
    double beta = 1.0 - s.alpha;
    s.beta = beta > 0.0 ? beta : 0.0;
    return s;
}

// Writes the settings as given, without normalising them first.
std::string serialize_route_probe_settings(const RouteProbeSettings& settings) {
    return json::to_text(settings);
}

}  // namespace pathlyra::route
