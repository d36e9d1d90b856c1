/*
 * Finds the local IPv4 address the kernel would use to reach a remote one. Connecting a datagram
 * socket picks a route and source address without sending a packet.
 */
#include "platform/local_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/descriptor.hpp"

namespace pathlyra::platform {

std::optional<std::string> local_ipv4_toward(std::string_view remote_ipv4, std::uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    // inet_pton needs a terminated string, hence the copy; it accepts only dotted IPv4 text, so
    // host names give no result.
    if (inet_pton(AF_INET, std::string(remote_ipv4).c_str(), &remote.sin_addr) != 1) return std::nullopt;
    OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    // The order matters: getsockname reports the chosen address only after connect has replaced
    // the wildcard.
    bool found = ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                 ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                 ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                 inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr;
    if (!found) return std::nullopt;
    return std::string(text);
}

}  // namespace pathlyra::platform
