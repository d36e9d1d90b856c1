#pragma once
// One captured TCP or UDP packet as the capture thread hands it to the stream statistics.
#include <array>
#include <cstdint>
#include <optional>

#include "core/net/ip_address.hpp"

namespace pathlyra::live {

// The first captured bytes of a UDP payload, at most 16, kept without an allocation.
struct PayloadHead {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t size = 0;
};

// One IPv4 or IPv6 packet carrying TCP or UDP, in host order.
struct CapturedPacket {
    std::uint64_t timestamp_us = 0;
    IpAddress src_ip;
    IpAddress dst_ip;
    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    bool is_tcp = false;
    std::uint32_t wire_len = 0;
    std::uint16_t ip_len = 0;
    std::uint8_t ip_header_len = 0;
    std::optional<std::uint32_t> tcp_payload_len;
    std::optional<std::uint32_t> tcp_seq;
    std::optional<std::uint32_t> tcp_ack;
    std::optional<std::uint8_t> tcp_header_len;
    std::optional<std::uint8_t> tcp_flags;
    // UDP: the first captured payload bytes, at most 16.
    std::optional<PayloadHead> udp_payload_head;
};

}  // namespace pathlyra::live
