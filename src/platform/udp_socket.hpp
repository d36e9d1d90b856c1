#pragma once
// A UDP socket over IPv4 on one local port, whose TTL its owner sets datagram by datagram.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/net/ip_address.hpp"
#include "core/result.hpp"
#include "platform/descriptor.hpp"

namespace pathlyra::platform {

struct UdpDatagram {
    std::size_t size = 0;  // bytes put in the caller's buffer
    IpAddress from;
    std::uint16_t from_port = 0;
};

class UdpSocket {
  public:
    // Bound to `port` on every local IPv4 address; a failure's text is the system's reason alone.
    static Result<UdpSocket> bind_ipv4(std::uint16_t port);

    Status set_ttl(std::uint32_t ttl);
    // Best effort, as UDP is: a datagram the system refuses is one more lost probe.
    void send_to(const IpAddress& to, std::uint16_t port, std::span<const std::uint8_t> bytes);
    // The next IPv4 datagram waiting, without blocking; none when nothing waits.
    std::optional<UdpDatagram> try_receive(std::span<std::uint8_t> buffer);
    // Returns once a datagram waits or `most` has passed.
    void wait_readable(std::chrono::milliseconds most);

  private:
    explicit UdpSocket(OwnedFd fd) : fd_(std::move(fd)) {}
    OwnedFd fd_;
};

}  // namespace pathlyra::platform
