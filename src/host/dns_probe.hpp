#pragma once
// The DNS server shown for the PC: the address the resolver-echo name reports for the asking resolver,
// else the first public server of the system's resolver configuration.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dns_query.hpp"

namespace pathlyra::host {

struct DnsProbeOptions {
    std::string echo_name;  // none configured: the echo question is skipped
    std::string echo_server;
    std::filesystem::path root = "/";  // of the resolver configuration files
    platform::DnsLimits limits{};
};

// An address, or "N/A".
std::string probe_dns_servers(const DnsProbeOptions& options);

// The first server that has the IPv4 shape and is not private, loopback or link-local; "N/A" when none.
std::string first_public_dns_server(const std::vector<std::string>& servers);

}  // namespace pathlyra::host
