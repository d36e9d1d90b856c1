#pragma once
// The IPv4 configuration of the network interfaces and the default route that carries the traffic.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pathlyra::platform {

// An interface that is up and holds an IPv4 address.
struct IpInterface {
    std::uint32_t index = 0;
    std::string name;
    // The kernel's view: "wifi" (a wireless device), "ethernet" (an Ethernet link on a device), else "other".
    std::string kind;
    std::string ipv4;     // first address
    std::string gateway;  // next hop of its IPv4 default route with the lowest metric, or ""
    std::optional<std::string> link_speed;  // "1000 Mbps", when the link reports a speed
    bool is_hardware = false;               // backed by a device, not made by software
};

struct IpConfiguration {
    std::vector<IpInterface> interfaces;         // in interface index order
    std::optional<std::uint32_t> default_index;  // interface of the IPv4 default route with the lowest metric
    std::optional<std::string> default_alias;    // its name
};

// From rtnetlink in the calling thread's network namespace, with kinds, hardware and speeds from
// sys/class/net under `root`. Fails when the kernel does not answer within `limit`.
Result<IpConfiguration> read_ip_configuration(const std::filesystem::path& root,
                                              std::chrono::milliseconds limit);

// Names of the interfaces that hold an IPv4 address, from rtnetlink within `limit`.
Result<std::vector<std::string>> interfaces_with_ipv4(std::chrono::milliseconds limit);

}  // namespace pathlyra::platform
