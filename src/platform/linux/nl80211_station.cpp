/*
 * Extracts signal strength and transmit rate from one generic netlink message by walking three
 * nested attribute levels: message, station, bitrate. A value that is absent or cannot be read
 * leaves its field empty, so a station without values still differs from no station at all.
 */
#include "platform/linux/nl80211_station.hpp"

#include <linux/genetlink.h>
#include <linux/nl80211.h>

#include "platform/linux/netlink.hpp"

namespace pathlyra::platform::nl80211 {

std::optional<StationInfo> parse_station(std::span<const std::byte> payload) {
    // Taking a subspan past the end would be undefined, so short payloads stop here.
    if (payload.size() < GENL_HDRLEN) return std::nullopt;
    for (const auto& attribute : netlink::attributes_of(payload.subspan(GENL_HDRLEN))) {
        if (attribute.type != NL80211_ATTR_STA_INFO) continue;
        StationInfo station;
        for (const auto& info : netlink::attributes_of(attribute.payload)) {
            if (info.type == NL80211_STA_INFO_SIGNAL) {
                // The byte is signed: 0xC4 reads as -60 dBm.
                if (auto dbm = netlink::read_as<std::int8_t>(info.payload)) station.signal_dbm = *dbm;
            } else if (info.type == NL80211_STA_INFO_TX_BITRATE) {
                // Units of 100 kbit/s; the 32-bit form is given for rates that do not fit 16 bits.
                std::optional<std::uint32_t> rate32;
                std::optional<std::uint16_t> rate16;
                // Both forms are collected before choosing, so their order in the message does not
                // matter. A rate of 8667 becomes 866.7.
                for (const auto& rate : netlink::attributes_of(info.payload)) {
                    if (rate.type == NL80211_RATE_INFO_BITRATE32)
                        rate32 = netlink::read_as<std::uint32_t>(rate.payload);
                    else if (rate.type == NL80211_RATE_INFO_BITRATE)
                        rate16 = netlink::read_as<std::uint16_t>(rate.payload);
                }
                if (rate32)
                    station.bitrate_mbps = *rate32 / 10.0;
                else if (rate16)
                    station.bitrate_mbps = *rate16 / 10.0;
            }
        }
        return station;
    }
    return std::nullopt;
}

}  // namespace pathlyra::platform::nl80211
