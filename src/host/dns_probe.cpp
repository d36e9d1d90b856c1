/*
 * Finds one DNS server address to show, first by asking an echo service through a TXT query, then
 * by looking through the configured servers.
 */
#include "host/dns_probe.hpp"

#include "core/text/white_space.hpp"
#include "host/ipv4_text.hpp"
#include "host/system_facts.hpp"
#include "platform/resolver_config.hpp"

namespace pathlyra::host {

std::string probe_dns_servers(const DnsProbeOptions& options) {
    // The query needs both a name and a server; leaving either empty skips it. A failed query or
    // an answer without an IPv4 address falls through to the configuration.
    if (!options.echo_name.empty() && !options.echo_server.empty()) {
        if (auto texts = platform::query_txt(options.echo_name, options.echo_server, options.limits)) {
            for (const std::string& value : *texts) {
                std::string_view trimmed = text::trim(value);
                if (looks_like_ipv4(trimmed)) return std::string(trimmed);
            }
        }
    }
    return first_public_dns_server(platform::read_dns_servers(options.root));
}

std::string first_public_dns_server(const std::vector<std::string>& servers) {
    for (const std::string& server : servers) {
        std::string_view trimmed = text::trim(server);
        if (looks_like_ipv4(trimmed) && !is_private_ipv4_text(trimmed)) return std::string(trimmed);
    }
    return std::string(kNotAvailable);
}

}  // namespace pathlyra::host
