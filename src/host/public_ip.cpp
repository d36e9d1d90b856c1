/*
 * Tries the services in order through one client and returns the first trimmed body that parses as
 * an IPv4 address.
 */
#include "host/public_ip.hpp"

#include "core/text/white_space.hpp"
#include "host/ipv4_text.hpp"
#include "host/system_facts.hpp"
#include "net/http_client.hpp"

namespace pathlyra::host {

std::string lookup_public_ip(const std::vector<std::string>& services, std::chrono::milliseconds limit) {
    // The limit holds for each request, so by default three silent services can take 15 s.
    auto client = net::HttpClient::create({.total_timeout = limit});
    if (!client) return std::string(kNotAvailable);
    for (const std::string& service : services) {
        // Whatever the status, only the text decides.
        auto response = client->get(service, net::ReplyLimit::at_most(kPublicIpReplyBytes));
        // A failed service does not end the lookup; the next one is asked.
        if (!response) continue;
        std::string body = response->text();
        std::string_view trimmed = text::trim(body);
        if (is_ipv4_address(trimmed)) return std::string(trimmed);
    }
    return std::string(kNotAvailable);
}

}  // namespace pathlyra::host
