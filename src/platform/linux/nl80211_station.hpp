#pragma once
// Reading one station message of nl80211 (the access point a managed interface is associated with).
#include <cstdint>
#include <optional>
#include <span>

namespace pathlyra::platform::nl80211 {

struct StationInfo {
    std::optional<int> signal_dbm;
    std::optional<double> bitrate_mbps;
};

// `payload` is what follows the netlink header: the generic header, then the attributes. None when the
// message carries no station information.
std::optional<StationInfo> parse_station(std::span<const std::byte> payload);

}  // namespace pathlyra::platform::nl80211
