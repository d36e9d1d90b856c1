/*
 * Resolves a host name to its IPv4 and IPv6 addresses through the system resolver, in the order
 * the resolver returns them.
 */
#include "platform/name_resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pathlyra::platform {

Result<std::vector<IpAddress>> resolve_host(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps an address from being repeated for stream, datagram and raw
    // sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int code = ::getaddrinfo(host.c_str(), "0", &hints, &answers);
    // On failure no list was handed out, so there is nothing to free.
    if (code != 0) return fail(::gai_strerror(code));
    std::vector<IpAddress> out;
    for (auto* answer = answers; answer; answer = answer->ai_next) {
        if (answer->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
            // The address is already in network byte order, so its bytes are passed on as they lie
            // in memory.
            out.push_back(IpAddress::v4(
                std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), 4)));
        } else if (answer->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(answer->ai_addr);
            out.push_back(IpAddress::v6(std::span<const std::uint8_t, 16>(
                reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr), 16)));
        }
    }
    ::freeaddrinfo(answers);
    return out;
}

}  // namespace pathlyra::platform
