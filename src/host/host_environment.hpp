#pragma once
// What the host queries take from their surroundings: the deployment's settings and the roots of the
// system's trees. Registered once at start-up, for the commands and the AI layer.
#include <filesystem>

#include "host/active_network.hpp"
#include "host/dns_probe.hpp"
#include "host/host_settings.hpp"

namespace pathlyra::host {

struct HostEnvironment {
    HostSettings settings;
    NetworkProbeOptions network;  // the active-network probe's root and time limit
    std::filesystem::path system_root = "/";

    DnsProbeOptions dns_probe() const {
        return {settings.dns_echo_name, settings.dns_echo_server, system_root};
    }
};

}  // namespace pathlyra::host
