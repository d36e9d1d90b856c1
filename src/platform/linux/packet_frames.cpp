/*
 * Turns the raw bytes of a captured frame into addresses, ports and TCP or UDP details. Both
 * decoders first ask link_header how many bytes precede the IP header and which IP version
 * follows, then walk forward by offsets, checking the frame's size before they read. Multi-byte
 * numbers are read big-endian, as they travel on the wire. A frame that is cut short or of another
 * kind gives an empty optional, not an error.
 */
#include "platform/packet_frames.hpp"

#include <string>

namespace pathlyra::platform {

namespace {

// Does no bounds check: the caller has already made sure that at + 1 lies inside `bytes`. The
// bytes 0x86 0xDD give 0x86DD.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}
// Each byte is widened to 32 unsigned bits before its shift, since a byte of 0x80 or more shifted
// by 24 as an int would run into the sign bit.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
}

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;

// The IP version a link header announces: 4, 6, or 0 for none. `length` is the header's size.
struct LinkHeader {
    std::size_t length = 0;
    int version = 0;
};

// The version is the upper half of the first IP byte: 0x45 gives 4 and 0x60 gives 6. A frame that
// ends before that byte gives 0, which the decoders take as "not IP".
int version_nibble(std::span<const std::uint8_t> frame, std::size_t at) {
    if (frame.size() <= at) return 0;
    int version = frame[at] >> 4;
    return version == 4 || version == 6 ? version : 0;
}

int version_of_ethertype(std::uint16_t type) {
    return type == kEtherIpv4 ? 4 : type == kEtherIpv6 ? 6 : 0;
}

LinkHeader link_header(LinkType link, std::span<const std::uint8_t> frame) {
    switch (link) {
        case LinkType::null:
        case LinkType::loop:
            // The four bytes in front hold an address family whose byte order and IPv6 value
            // differ between systems, so the version comes from the IP header itself.
            return {4, version_nibble(frame, 4)};
        case LinkType::ethernet:
            if (frame.size() < 14) return {};
            return {14, version_of_ethertype(be16(frame, 12))};
        case LinkType::raw_ip:
        case LinkType::raw_ip_12:
            return {0, version_nibble(frame, 0)};
        case LinkType::ipv4:
            // The link type alone settles the version here; the packet's own version bits are not
            // compared with it.
            return {0, 4};
        case LinkType::ipv6:
            return {0, 6};
        case LinkType::linux_sll:
            if (frame.size() < 16) return {};
            // The protocol type is the last two bytes of this 16-byte header; the 20-byte second
            // form below has it in the first two.
            return {16, version_of_ethertype(be16(frame, 14))};
        case LinkType::linux_sll2:
            if (frame.size() < 20) return {};
            return {20, version_of_ethertype(be16(frame, 0))};
    }
    return {};
}

}  // namespace

// The numbers are cast straight to LinkType, so they must equal its enumerators. A new link type
// needs a case here and one in link_header, which otherwise reports version 0 and leaves its
// frames undecoded.
Result<LinkType> supported_link_type(int link_type) {
    switch (link_type) {
        case 0:
        case 1:
        case 12:
        case 101:
        case 108:
        case 113:
        case 228:
        case 229:
        case 276:
            return static_cast<LinkType>(link_type);
        default:
            return fail("unsupported link type " + std::to_string(link_type));
    }
}

// For a protocol other than TCP (6) or UDP (17) the result still carries addresses and lengths,
// but no ports are read.
std::optional<DecodedFrame> decode_frame(LinkType link, std::span<const std::uint8_t> frame) {
    auto header = link_header(link, frame);
    if (header.version == 0) return std::nullopt;
    const std::size_t l = header.length;
    DecodedFrame out;
    out.link_header_len = static_cast<std::uint32_t>(l);
    std::size_t h = 0;
    if (header.version == 4) {
        if (frame.size() < l + 20) return std::nullopt;
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and the largest
        // value, 15, gives 60.
        h = std::size_t(frame[l] & 0x0f) * 4;
        if (h < 20) return std::nullopt;  // a header shorter than its fixed part: not a packet to read
        out.ip_len = be16(frame, l + 2);
        out.protocol = frame[l + 9];
        out.src = IpAddress::v4(std::span<const std::uint8_t, 4>(frame.data() + l + 12, 4));
        out.dst = IpAddress::v4(std::span<const std::uint8_t, 4>(frame.data() + l + 16, 4));
    } else {
        if (frame.size() < l + 40) return std::nullopt;
        h = 40;
        // IPv6 states its length without the fixed 40-byte header, IPv4 with its header. Adding 40
        // makes ip_len mean the whole packet in both cases: 1000 becomes 1040.
        out.ip_len = static_cast<std::uint16_t>(be16(frame, l + 4) + 40);
        out.protocol = frame[l + 6];
        out.src = IpAddress::v6(std::span<const std::uint8_t, 16>(frame.data() + l + 8, 16));
        out.dst = IpAddress::v6(std::span<const std::uint8_t, 16>(frame.data() + l + 24, 16));
    }
    out.ip_header_len = static_cast<std::uint8_t>(h);
    const std::size_t t = l + h;
    if (frame.size() < t) return std::nullopt;  // IPv4 options beyond the captured bytes
    out.transport_offset = static_cast<std::uint32_t>(t);
    if (out.protocol == 6) {
        // The fixed part of the TCP header must have been captured; its options need not be.
        if (frame.size() < t + 20) return std::nullopt;
        out.src_port = be16(frame, t);
        out.dst_port = be16(frame, t + 2);
        // The upper four bits of byte 12 count 32-bit words, so 0x50 gives a 20-byte header. The
        // length is not checked against the frame.
        out.tcp = TcpHeader{be32(frame, t + 4), be32(frame, t + 8),
                            static_cast<std::uint8_t>((frame[t + 12] >> 4) * 4), frame[t + 13]};
    } else if (out.protocol == 17) {
        if (frame.size() < t + 8) return std::nullopt;
        out.src_port = be16(frame, t);
        out.dst_port = be16(frame, t + 2);
        // Runs to the end of the captured bytes, whatever length the UDP header states. With
        // Ethernet and a 20-byte IPv4 header, t is 34 and the payload starts at 42.
        out.udp_payload = frame.subspan(t + 8);
    }
    return out;
}

// Walks five headers in a row: link, outer IPv4, ICMP, quoted IPv4, quoted UDP. With Ethernet and
// no IP options they start at 0, 14, 34, 42 and 62, so the frame needs at least 70 bytes.
std::optional<IcmpUdpError> decode_icmp_udp_error(LinkType link, std::span<const std::uint8_t> frame) {
    auto header = link_header(link, frame);
    if (header.version != 4) return std::nullopt;
    const std::size_t l = header.length;
    if (frame.size() < l + 20) return std::nullopt;
    const std::size_t h = std::size_t(frame[l] & 0x0f) * 4;
    if (h < 20 || frame.size() < l + h + 8 || frame[l + 9] != 1) return std::nullopt;
    const std::size_t icmp = l + h;
    const std::uint8_t type = frame[icmp];
    const std::uint8_t code = frame[icmp + 1];
    // Lets through "time to live exceeded in transit" (11, 0) and "port unreachable" (3, 3), the
    // answers a UDP traceroute probe draws from routers and from its target.
    if (!((type == 11 && code == 0) || (type == 3 && code == 3))) return std::nullopt;
    const std::size_t quoted = icmp + 8;
    if (frame.size() < quoted + 20) return std::nullopt;
    const std::size_t qh = std::size_t(frame[quoted] & 0x0f) * 4;
    if (qh < 20 || frame[quoted + 9] != 17) return std::nullopt;
    const std::size_t udp = quoted + qh;
    if (frame.size() < udp + 8) return std::nullopt;
    IcmpUdpError out;
    // The outer source address is whoever sent the error; the ports, length and TTL below come
    // from the quoted datagram instead.
    out.responder = IpAddress::v4(std::span<const std::uint8_t, 4>(frame.data() + l + 12, 4));
    out.type = type;
    out.code = code;
    out.quoted_src_port = be16(frame, udp);
    out.quoted_dst_port = be16(frame, udp + 2);
    out.quoted_udp_length = be16(frame, udp + 4);
    out.quoted_ttl = frame[quoted + 8];
    return out;
}

}  // namespace pathlyra::platform
