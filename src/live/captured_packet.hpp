#pragma once
// One captured TCP or UDP packet as the capture thread hands it to the stream statistics.
#include <array>
#include <cstdint>
#include <optional>

#include "core/net/ip_address.hpp"
#include "platform/packet_records.hpp"

namespace pathlyra::live {

// The first captured bytes of a UDP payload, as many as the media kinds read (at most 4), kept without an
// allocation.
struct PayloadHead {
    std::array<std::uint8_t, platform::kPayloadHeadBytes> bytes{};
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
    // UDP: the first captured payload bytes, at most 4; none for an empty payload.
    std::optional<PayloadHead> udp_payload_head;
};

// Microseconds since the Unix epoch by the wall clock; 0 before it.
std::uint64_t wall_now_us();

// The packet of a record from the capture helper; a record without a capture time takes `now_us`, or the
// wall clock's time when that is 0.
CapturedPacket packet_of_record(const platform::PacketRecord& record, std::uint64_t now_us);

}  // namespace pathlyra::live
