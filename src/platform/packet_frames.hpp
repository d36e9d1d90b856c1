#pragma once
// Decoding of captured frames: the link layer (by its libpcap link type), the IPv4 or IPv6 header and a
// TCP or UDP header. Every length is checked against the captured bytes before it is read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/net/ip_address.hpp"
#include "core/result.hpp"

namespace pathlyra::platform {

// libpcap link types this decoder reads.
enum class LinkType : int {
    null = 0,  // BSD loopback: 4 bytes of family, host order
    ethernet = 1,
    raw_ip_12 = 12,  // raw IP as some Linux devices report it
    raw_ip = 101,
    loop = 108,
    linux_sll = 113,  // Linux cooked capture
    ipv4 = 228,
    ipv6 = 229,
    linux_sll2 = 276,  // Linux cooked capture, version 2
};

// The link type as one this decoder reads, or the text naming a type it does not.
Result<LinkType> supported_link_type(int link_type);

struct TcpHeader {
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint8_t header_len = 0;  // data offset × 4
    std::uint8_t flags = 0;       // CWR … FIN from the highest bit down
};

struct DecodedFrame {
    std::uint32_t link_header_len = 0;
    IpAddress src;
    IpAddress dst;
    std::uint16_t ip_len = 0;            // IPv4 total length; IPv6 payload length + 40, kept in 16 bits
    std::uint8_t ip_header_len = 0;      // IPv4: IHL × 4; IPv6: 40
    std::uint8_t protocol = 0;           // IPv4 protocol or IPv6 next header
    std::uint32_t transport_offset = 0;  // where the transport header starts in the frame
    // Set for TCP and UDP whose header is wholly captured.
    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    std::optional<TcpHeader> tcp;
    // UDP: the captured payload after the 8-byte header (possibly empty).
    std::span<const std::uint8_t> udp_payload;
};

// The IP packet in `frame` (the captured bytes), or none when the frame holds no IPv4/IPv6 packet whose
// headers are captured in full. For protocols 6 and 17 the transport header must be captured too, else
// none; other protocols come back with their offset only. IPv6 extension headers are not followed.
std::optional<DecodedFrame> decode_frame(LinkType link, std::span<const std::uint8_t> frame);

// An ICMPv4 error that quotes a UDP datagram: time exceeded in transit (11/0) or port unreachable (3/3).
struct IcmpUdpError {
    IpAddress responder;  // the outer source: the router or host that sent the message
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t quoted_src_port = 0;
    std::uint16_t quoted_dst_port = 0;
    std::uint16_t quoted_udp_length = 0;  // the UDP header's length field: header and payload
    std::uint8_t quoted_ttl = 0;          // the TTL the quoted datagram had left when it arrived
};

// The error in `frame`, or none unless the outer IPv4 header (at least 20 bytes), the 8-byte ICMP header,
// the quoted IPv4 header (at least 20 bytes, protocol UDP) and the quoted UDP ports are all captured.
std::optional<IcmpUdpError> decode_icmp_udp_error(LinkType link, std::span<const std::uint8_t> frame);

}  // namespace pathlyra::platform
