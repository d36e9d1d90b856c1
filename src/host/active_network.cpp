/*
 * Builds the record of the active network from the system's IP configuration and Wi-Fi readings.
 * The probe copies both into neutral records, turns them into rows with signals matched to Wi-Fi
 * interfaces, and then sorts the rows so that the first one is the active interface. If the
 * configuration cannot be read or no row survives the filters, the fallback listing answers
 * instead. All steps share one time budget.
 */
#include "host/active_network.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text/ascii.hpp"
#include "core/text/unicode_case.hpp"
#include "core/text/white_space.hpp"
#include "host/fallback_network.hpp"
#include "host/interface_kind.hpp"
#include "host/link_speed.hpp"
#include "platform/ip_configuration.hpp"
#include "platform/wifi_links.hpp"

namespace pathlyra::host {

namespace {

using records::NetworkInterfaceInfo;

// Removes outer braces and case differences, so "{AB12}" and "ab12" compare equal.
std::string normalize_guid(std::string_view guid) {
    std::string_view trimmed = text::trim(guid);
    while (trimmed.starts_with('{')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('}')) trimmed.remove_suffix(1);
    return text::to_lower(trimmed);
}

bool guids_match(std::string_view a, std::string_view b) {
    std::string left = normalize_guid(a);
    // Two empty identifiers must not match: the probe below leaves both sides empty, and every
    // entry would otherwise fit every interface.
    return !left.empty() && left == normalize_guid(b);
}

// Names and descriptions match when their letters and digits agree, or one holds the other.
bool texts_match(std::string_view entry_text, std::string_view item_text) {
    std::string entry = text::alphanumeric_only(text::to_lower(entry_text));
    std::string item = text::alphanumeric_only(text::to_lower(item_text));
    // An empty string is contained in any other, so text without letters or digits has to be
    // refused before the containment test. With it, "Intel Wi-Fi" (intelwifi) matches "wifi".
    if (entry.empty() || item.empty()) return false;
    return entry == item || entry.find(item) != std::string::npos || item.find(entry) != std::string::npos;
}

// The first entry that agrees by identifier, name or description wins. The result points into
// `signals`, which must stay alive and unchanged while it is used.
const WlanSignalEntry* signal_for(const records::PsInterfaceItem& item, const std::string& name,
                                  const WlanSignals& signals) {
    std::string description = item.description.value_or("");
    for (const WlanSignalEntry& entry : signals.entries) {
        if (guids_match(entry.guid, item.interfaceGuid.value_or("")) ||
            texts_match(entry.description, name) ||
            (!text::trim(description).empty() && texts_match(entry.description, description)))
            return &entry;
    }
    // A PC with one Wi-Fi adapter names it differently in the two lists; the strongest signal is the best
    // guess.
    if (signals.entries.empty()) return nullptr;
    return &*std::ranges::max_element(signals.entries, std::less<>{}, &WlanSignalEntry::qualityPct);
}

bool marks_default_route(const records::PsActiveNetworkResult& configuration,
                         const records::PsInterfaceItem& item, const std::string& name) {
    // An index match settles it; otherwise the alias is still compared, even when both indexes are
    // known but differ.
    if (configuration.defaultIfIndex && item.ifIndex && *configuration.defaultIfIndex == *item.ifIndex)
        return true;
    return configuration.defaultAlias && !configuration.defaultAlias->empty() &&
           text::equals_ignoring_ascii_case(*configuration.defaultAlias, name);
}

}  // namespace

std::uint32_t wifi_quality_from_dbm(int dbm) {
    // -65 dBm gives 70; -100 and weaker give 0, -50 and stronger give 100. The clamp comes before
    // the cast so that a negative result cannot wrap.
    return static_cast<std::uint32_t>(std::clamp(2 * (dbm + 100), 0, 100));
}

std::vector<NetworkInterfaceInfo> build_interface_rows(const records::PsActiveNetworkResult& configuration,
                                                       const WlanSignals& signals) {
    std::vector<NetworkInterfaceInfo> rows;
    for (const records::PsInterfaceItem& item : configuration.interfaces) {
        std::string name(text::trim(item.name.value_or("")));
        if (name.empty() || is_virtual_interface_name(name)) continue;
        std::string given_kind = item.interfaceType.value_or("");
        // A blank or "other" kind says nothing useful, so the name decides instead.
        std::string kind = text::trim(given_kind).empty() || given_kind == kKindOther
                               ? classify_interface_type(name)
                               : given_kind;
        bool is_default = marks_default_route(configuration, item, name);
        // The route is determined first because it exempts an interface from the hardware test.
        if (!is_default && item.isHardware == false) continue;

        NetworkInterfaceInfo row;
        row.name = name;
        row.interfaceType = normalize_interface_type(kind);
        row.ipv4 = item.ipv4.value_or("");
        row.gateway = item.gateway.value_or("");
        row.isDefaultRoute = is_default;
        if (row.interfaceType == kKindWifi) {
            if (const WlanSignalEntry* entry = signal_for(item, name, signals)) {
                std::uint32_t quality = std::min<std::uint32_t>(entry->qualityPct, 100);
                row.signalQualityPct = entry->qualityPct;
                // Turns quality back into dBm: 70 gives 35 - 100 = -65. The cap keeps the figure
                // at -50 or below, and the cast to signed must come before the subtraction.
                // Halving drops the remainder, so 71 also gives -65.
                row.signalDbm = static_cast<std::int32_t>(quality / 2) - 100;
            }
            // A refused query is reported only where it matters: a row that did get a signal is
            // not marked.
            row.signalRestricted = !row.signalQualityPct && signals.access_denied;
        }
        row.linkSpeedMbps = parse_link_speed_mbps(item.linkSpeed);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<NetworkInterfaceInfo> filter_interfaces_with_gateway(
    const std::vector<NetworkInterfaceInfo>& rows) {
    std::vector<NetworkInterfaceInfo> kept;
    for (const NetworkInterfaceInfo& row : rows) {
        std::string_view gateway = text::trim(row.gateway);
        // A default-route row stays even without a gateway address.
        if (row.isDefaultRoute || (!gateway.empty() && gateway != "0.0.0.0")) kept.push_back(row);
    }
    return kept;
}

std::optional<records::ActiveNetworkInfo> assemble_active_network(std::vector<NetworkInterfaceInfo> rows) {
    if (rows.empty()) return std::nullopt;
    // Without any default-route row, the first name in byte order becomes the active interface,
    // for example "eth0" before "wlan0".
    std::ranges::stable_sort(rows, [](const NetworkInterfaceInfo& a, const NetworkInterfaceInfo& b) {
        if (a.isDefaultRoute != b.isDefaultRoute) return a.isDefaultRoute;
        return a.name < b.name;  // bytes, a prefix first
    });
    const NetworkInterfaceInfo& active = rows.front();
    // Only rows with a route or gateway count towards a dual connection, so a cable without a
    // gateway beside working Wi-Fi does not set it.
    auto usable = filter_interfaces_with_gateway(rows);
    auto has_kind = [&](std::string_view kind) {
        return std::ranges::any_of(
            usable, [&](const NetworkInterfaceInfo& row) { return row.interfaceType == kind; });
    };
    records::ActiveNetworkInfo info;
    info.activeInterfaceName = active.name;
    info.defaultRouteInterfaceName = active.name;
    info.activeInterfaceType = normalize_interface_type(active.interfaceType);
    info.defaultRouteInterfaceType = info.activeInterfaceType;
    info.dualConnected = has_kind(kKindWifi) && has_kind(kKindEthernet);
    info.accessLabel = access_label(info.activeInterfaceType);
    // The rows are handed over last, because `active` refers to one of them and is read above.
    info.interfaces = std::move(rows);
    return info;
}

records::ActiveNetworkInfo probe_active_network(const NetworkProbeOptions& options) {
    // One deadline for every question, so that a poll never outlasts the interval it is asked at.
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    // Evaluated anew before each question: if the first takes 1200 of 3000 ms, the next gets at
    // most 1800. Past the deadline it yields zero, not a negative time.
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    auto configuration = platform::read_ip_configuration(options.root, left());
    if (!configuration) return fallback_active_network(options.root, left());
    platform::WifiReading wifi = platform::read_wifi_links(options.root, left());

    records::PsActiveNetworkResult result;
    result.defaultIfIndex = configuration->default_index;
    result.defaultAlias = configuration->default_alias;
    for (const platform::IpInterface& link : configuration->interfaces) {
        records::PsInterfaceItem item;
        item.name = link.name;
        // Description and identifier stay empty here, so signals are matched through the interface
        // name, which the entries below carry as their description.
        item.description = "";
        item.interfaceGuid = "";
        item.ifIndex = link.index;
        item.interfaceType = link.kind;
        item.ipv4 = link.ipv4;
        item.gateway = link.gateway;
        item.linkSpeed = link.link_speed;
        item.isHardware = link.is_hardware;
        // A Wi-Fi link reports no fixed speed; its current bit rate stands for it.
        auto station = std::ranges::find(wifi.links, link.index, &platform::WifiLink::index);
        // A speed given by the configuration has precedence. The bit rate is written as text
        // because the row builder parses the speed from a string.
        if (!item.linkSpeed && station != wifi.links.end() && station->bitrate_mbps)
            item.linkSpeed = fmt::format("{} Mbps", *station->bitrate_mbps);
        result.interfaces.push_back(std::move(item));
    }
    WlanSignals signals;
    signals.access_denied = wifi.access_denied;
    // Links without a reading are left out, since an entry with quality 0 would look like a
    // measured signal.
    for (const platform::WifiLink& link : wifi.links)
        if (link.signal_dbm)
            signals.entries.push_back({"", link.interface_name, wifi_quality_from_dbm(*link.signal_dbm)});

    // The configuration may be readable and still give no rows, for instance when all names are
    // blank or virtual.
    auto assembled = assemble_active_network(build_interface_rows(result, signals));
    if (!assembled) return fallback_active_network(options.root, left());
    return std::move(*assembled);
}

}  // namespace pathlyra::host
