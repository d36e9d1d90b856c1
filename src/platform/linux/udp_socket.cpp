/*
 * Sends and receives IPv4 datagrams on one bound UDP socket. bind_ipv4 makes the socket, and the
 * other methods work on the descriptor it holds. Receiving does not block, so a caller that wants
 * to wait calls wait_readable first and then try_receive, which alone tells whether a datagram
 * came.
 */
#include "platform/udp_socket.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pathlyra::platform {

namespace {

// `bytes` must hold at least 4 bytes, already in network order; they are copied as they are, and
// only the port is converted.
sockaddr_in ipv4_address(std::span<const std::uint8_t> bytes, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    std::memcpy(&out.sin_addr, bytes.data(), 4);
    return out;
}

}  // namespace

Result<UdpSocket> UdpSocket::bind_ipv4(std::uint16_t port) {
    OwnedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail(std::strerror(errno));
    const std::uint8_t any[4] = {0, 0, 0, 0};
    sockaddr_in local = ipv4_address(any, port);
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail(std::strerror(errno));
    return UdpSocket(std::move(fd));
}

Status UdpSocket::set_ttl(std::uint32_t ttl) {
    int value = static_cast<int>(ttl);
    // The TTL belongs to the socket, so it holds for every later send_to until it is set again.
    if (::setsockopt(fd_.fd, IPPROTO_IP, IP_TTL, &value, sizeof value) != 0)
        return fail(std::strerror(errno));
    return {};
}

void UdpSocket::send_to(const IpAddress& to, std::uint16_t port, std::span<const std::uint8_t> bytes) {
    // The socket is AF_INET and cannot reach an IPv6 address; such a call does nothing and reports
    // nothing, just as a failed sendto does.
    if (to.is_v6()) return;
    const sockaddr_in address = ipv4_address(to.bytes(), port);
    (void)::sendto(fd_.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                   sizeof address);
}

std::optional<UdpDatagram> UdpSocket::try_receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // A datagram longer than `buffer` is cut to fit and its rest is lost; `got` then counts
        // only the stored bytes.
        ssize_t got = ::recvfrom(fd_.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
        // An empty queue and a real error look the same to the caller: none.
        if (got < 0) return std::nullopt;
        if (from.sin_family != AF_INET) continue;
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &from.sin_addr, 4);
        return UdpDatagram{.size = static_cast<std::size_t>(got),
                           .from = IpAddress::v4(bytes),
                           .from_port = ntohs(from.sin_port)};
    }
}

void UdpSocket::wait_readable(std::chrono::milliseconds most) {
    // poll takes a negative time as "wait forever", so a negative `most` is raised to 0, which
    // checks once and returns.
    pollfd watch{fd_.fd, POLLIN, 0};
    (void)::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(0, most.count())));
}

}  // namespace pathlyra::platform
