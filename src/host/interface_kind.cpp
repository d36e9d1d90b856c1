/*
 * Sorts network interfaces by the words in their names and gives each kind its display label.
 * classify_interface_type turns a name, and normalize_interface_type a kind in any letter case,
 * into the lower-case constants that access_label compares exactly: "WiFi" passed straight to
 * access_label would read 未联网.
 */
#include "host/interface_kind.hpp"

#include <array>

#include "core/text/unicode_case.hpp"

namespace pathlyra::host {

std::string classify_interface_type(std::string_view name) {
    std::string lower = text::to_lower(name);
    auto contains = [](std::string_view text, std::string_view part) {
        return text.find(part) != std::string_view::npos;
    };
    // Wireless words are tested before wired ones, so "Wireless Ethernet" is "wifi".
    if (contains(lower, "wi-fi") || contains(lower, "wifi") || contains(lower, "wlan") ||
        contains(lower, "wireless") || contains(name, "无线"))
        return std::string(kKindWifi);
    // These must begin the name: "eth0" is wired, but "veth0" only contains "eth" and becomes
    // "other".
    bool linux_wired = lower.size() >= 3 &&
                       (lower.starts_with("eth") || lower.starts_with("enp") || lower.starts_with("eno"));
    if (contains(lower, "ethernet") || linux_wired || contains(name, "以太") || contains(name, "有线"))
        return std::string(kKindEthernet);
    return std::string(kKindOther);
}

std::string normalize_interface_type(std::string_view kind) {
    std::string lower = text::to_lower(kind);
    if (lower == kKindWifi || lower == kKindEthernet || lower == kKindUnknown) return lower;
    return std::string(kKindOther);
}

bool is_virtual_interface_name(std::string_view name) {
    // Compared with the lower-cased name, so a new prefix must be written in lower case.
    static constexpr std::array<std::string_view, 9> kPrefixes = {"ap",   "br-",    "llw",   "veth",  "utun",
                                                                  "awdl", "docker", "virbr", "bridge"};
    std::string lower = text::to_lower(name);
    // Matched whole, since a prefix "lo" would also catch "Local Area Connection".
    if (lower == "lo" || lower == "lo0") return true;
    for (std::string_view prefix : kPrefixes)
        if (lower.starts_with(prefix)) return true;
    return false;
}

std::string access_label(std::string_view kind) {
    if (kind == kKindWifi) return "Wi-Fi";
    if (kind == kKindEthernet) return "有线";
    if (kind == kKindOther) return "已联网";
    return "未联网";
}

records::ActiveNetworkInfo not_detected_network() {
    records::ActiveNetworkInfo info;
    info.activeInterfaceName = std::string(kUnknownInterfaceName);
    info.activeInterfaceType = std::string(kKindUnknown);
    info.defaultRouteInterfaceType = std::string(kKindUnknown);
    info.accessLabel = access_label(kKindUnknown);
    return info;
}

}  // namespace pathlyra::host
