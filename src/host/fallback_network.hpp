#pragma once
// The second road of the active-network query, from the interface counters alone (no gateways, addresses,
// speeds or signals), and the plain counter list of the interfaces.
#include <chrono>
#include <filesystem>
#include <vector>

#include "host/host_records.hpp"

namespace pathlyra::host {

// The non-virtual interfaces that hold an IPv4 address, in the kernel's order; the one with the most
// traffic is marked as the active one. The not-detected record when there is none.
records::ActiveNetworkInfo fallback_active_network(const std::filesystem::path& root,
                                                   std::chrono::milliseconds limit);

// Every interface but the loopback with its byte counters, in the kernel's order.
std::vector<records::InterfaceCounters> list_interface_counters(const std::filesystem::path& root);

}  // namespace pathlyra::host
