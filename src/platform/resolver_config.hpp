#pragma once
// The name servers the system's resolver uses.
#include <filesystem>
#include <string>
#include <vector>

namespace pathlyra::platform {

// The nameserver lines of etc/resolv.conf under `root`, in order. When it names only a local stub resolver
// (loopback addresses), the servers that stub forwards to are given instead: those of
// run/systemd/resolve/resolv.conf, else of run/NetworkManager/no-stub-resolv.conf.
std::vector<std::string> read_dns_servers(const std::filesystem::path& root);

}  // namespace pathlyra::platform
