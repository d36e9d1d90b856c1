#pragma once
// The network-interface table of the system-information reader as the list the interface shows.
#include <vector>

#include "host/host_records.hpp"

namespace pathlyra::host {

// One record per interface, in the table's own order. The table maps an interface name to its counters.
template <class CounterTable>
std::vector<records::InterfaceCounters> collect_map_to_list(const CounterTable& table) {
    std::vector<records::InterfaceCounters> list;
    list.reserve(table.size());
    for (const auto& [name, counters] : table) {
        list.push_back({.name = name,
                        .received_bytes = counters.received_bytes,
                        .transmitted_bytes = counters.transmitted_bytes});
    }
    return list;
}

}  // namespace pathlyra::host
