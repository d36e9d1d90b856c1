/*
 * Finds the DNS servers in use from resolv.conf, looking behind a local stub when the servers
 * listed there are all loopback addresses.
 */
#include "platform/resolver_config.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

// A missing file gives an empty list, just like one without nameserver lines. The addresses are
// passed on as text, unchecked.
std::vector<std::string> nameservers_of(const std::filesystem::path& file) {
    std::vector<std::string> servers;
    auto text = linux_files::read_file(file);
    if (!text) return servers;
    for (std::string_view line : linux_files::lines_of(*text)) {
        auto fields = linux_files::fields_of(line);
        if (fields.size() >= 2 && fields[0] == "nameserver") servers.emplace_back(fields[1]);
    }
    return servers;
}

bool is_loopback(const std::string& server) {
    in_addr v4{};
    if (::inet_pton(AF_INET, server.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, server.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::vector<std::string> read_dns_servers(const std::filesystem::path& root) {
    std::vector<std::string> servers = nameservers_of(root / "etc/resolv.conf");
    // The empty test is needed because all_of is true for an empty list. One server outside
    // loopback is enough to keep the list as it is.
    if (servers.empty() || !std::ranges::all_of(servers, is_loopback)) return servers;
    // A local stub (systemd-resolved, NetworkManager's dnsmasq) answers for the real servers.
    for (const char* upstream :
         {"run/systemd/resolve/resolv.conf", "run/NetworkManager/no-stub-resolv.conf"}) {
        auto found = nameservers_of(root / upstream);
        if (!found.empty() && !std::ranges::all_of(found, is_loopback)) return found;
    }
    // No upstream file helped, so the stub's own address is returned.
    return servers;
}

}  // namespace pathlyra::platform
