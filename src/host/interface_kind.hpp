#pragma once
// Kinds of network interface as the interface and the callers compare them, the display words for them,
// and the record of a PC on which no network was detected.
#include <string>
#include <string_view>

#include "host/host_records.hpp"

namespace pathlyra::host {

inline constexpr std::string_view kKindWifi = "wifi";
inline constexpr std::string_view kKindEthernet = "ethernet";
inline constexpr std::string_view kKindOther = "other";
inline constexpr std::string_view kKindUnknown = "unknown";

inline constexpr std::string_view kUnknownInterfaceName = "未知接口";

// "wifi", "ethernet" or "other" from the words of a name (Wi-Fi, WLAN, 无线, Ethernet, eth…, 以太, 有线).
std::string classify_interface_type(std::string_view name);

// "wifi", "ethernet" and "unknown" in any letter case become lower case; every other text is "other".
std::string normalize_interface_type(std::string_view kind);

// Loopback, bridges, containers' and virtual machines' links, tunnels of other systems.
bool is_virtual_interface_name(std::string_view name);

// "Wi-Fi", "有线", "已联网", or "未联网" for any other kind.
std::string access_label(std::string_view kind);

records::ActiveNetworkInfo not_detected_network();

}  // namespace pathlyra::host
