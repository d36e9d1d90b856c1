/*
 * Works out the active network from one reading of the byte counters. The counters are filtered to
 * the non-virtual interfaces that hold an IPv4 address, each survivor becomes a row, and the row
 * with the largest total of received and transmitted bytes is marked. The list function turns the
 * same kind of reading into plain records without that filter.
 */
#include "host/fallback_network.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "host/interface_kind.hpp"
#include "host/interface_list.hpp"
#include "platform/interface_counters.hpp"
#include "platform/ip_configuration.hpp"

namespace pathlyra::host {

records::ActiveNetworkInfo fallback_active_network(const std::filesystem::path& root,
                                                   std::chrono::milliseconds limit) {
    std::vector<platform::InterfaceCounter> counters = platform::read_interface_counters(root);
    // When the addresses cannot be read, every interface counts as having one.
    auto addressed = platform::interfaces_with_ipv4(limit);
    // Stays empty when the address read failed; the filter tests `addressed` first, so a failed
    // read does not exclude every interface.
    std::set<std::string> with_address;
    if (addressed) with_address.insert(addressed->begin(), addressed->end());
    auto usable = [&](const platform::InterfaceCounter& counter) {
        return !is_virtual_interface_name(counter.name) &&
               (!addressed || with_address.contains(counter.name));
    };

    std::vector<records::NetworkInterfaceInfo> rows;
    // Points into `counters`, which must not be resized or reordered while this is in use.
    const platform::InterfaceCounter* busiest = nullptr;
    for (const platform::InterfaceCounter& counter : counters) {
        if (!usable(counter)) continue;
        records::NetworkInterfaceInfo row;
        row.name = counter.name;
        row.interfaceType = classify_interface_type(counter.name);
        rows.push_back(std::move(row));
        auto traffic = [](const platform::InterfaceCounter& c) {
            // The sum stops at UINT64_MAX instead of wrapping, which would make a busy interface
            // look idle: UINT64_MAX - 5 received and 10 transmitted give UINT64_MAX, not 4.
            return c.received_bytes + std::min(c.transmitted_bytes, UINT64_MAX - c.received_bytes);
        };
        // The strict comparison keeps the first of equals, so with all counters at 0 the first
        // usable interface wins.
        if (!busiest || traffic(counter) > traffic(*busiest)) busiest = &counter;
    }
    // Past this point `busiest` is set, because each pushed row also went through the comparison
    // above.
    if (rows.empty()) return not_detected_network();

    // The interface with the most traffic is the active one, whatever it is called.
    auto marked = std::ranges::find(rows, busiest->name, &records::NetworkInterfaceInfo::name);
    marked->isDefaultRoute = true;

    records::ActiveNetworkInfo info;
    info.activeInterfaceName = marked->name;
    info.defaultRouteInterfaceName = marked->name;
    info.activeInterfaceType = normalize_interface_type(marked->interfaceType);
    info.defaultRouteInterfaceType = info.activeInterfaceType;
    info.dualConnected = false;
    info.accessLabel = access_label(info.activeInterfaceType);
    // Moved last, after the reads through `marked`, which points into these rows.
    info.interfaces = std::move(rows);
    return info;
}

std::vector<records::InterfaceCounters> list_interface_counters(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, platform::InterfaceCounter>> table;
    for (platform::InterfaceCounter& counter : platform::read_interface_counters(root))
        table.emplace_back(counter.name, counter);
    return collect_map_to_list(table);
}

}  // namespace pathlyra::host
