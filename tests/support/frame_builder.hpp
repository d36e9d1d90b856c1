/*
 * Each header builder returns its bytes in network order, and `concat` joins them, outermost
 * header first. Lengths come from the caller and are not checked against what follows, so a test
 * can also build truncated frames. Checksums stay zero.
 */
#pragma once
// Frames built byte by byte for the decoder and stream tests.
#include <cstdint>
#include <string>
#include <vector>

#include "core/net/ip_address.hpp"

namespace pathlyra::test_support {

using Bytes = std::vector<std::uint8_t>;

// High byte first: 0x1234 is appended as 0x12, 0x34.
inline void put16(Bytes& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}
inline void put32(Bytes& out, std::uint32_t value) {
    put16(out, std::uint16_t(value >> 16));
    put16(out, std::uint16_t(value));
}

// `total_length` counts this 20-byte header too: 20 + 20 for a bare TCP segment. Both addresses
// must be valid IPv4 literals.
inline Bytes ipv4_header(const char* src, const char* dst, std::uint8_t protocol,
                         std::uint16_t total_length) {
    Bytes out{0x45, 0};
    put16(out, total_length);
    put32(out, 0);
    out.insert(out.end(), {64, protocol, 0, 0});
    for (const char* text : {src, dst}) {
        auto address = *IpAddress::parse(text);
        out.insert(out.end(), address.bytes().begin(), address.bytes().end());
    }
    return out;
}

// Unlike IPv4, `payload_length` leaves out the 40-byte header itself.
inline Bytes ipv6_header(const char* src, const char* dst, std::uint8_t next, std::uint16_t payload_length) {
    Bytes out{0x60, 0, 0, 0};
    put16(out, payload_length);
    out.insert(out.end(), {next, 64});
    for (const char* text : {src, dst}) {
        auto address = *IpAddress::parse(text);
        out.insert(out.end(), address.bytes().begin(), address.bytes().end());
    }
    return out;
}

inline Bytes tcp_header(std::uint16_t sport, std::uint16_t dport, std::uint32_t seq, std::uint32_t ack,
                        std::uint8_t flags) {
    Bytes out;
    put16(out, sport);
    put16(out, dport);
    put32(out, seq);
    put32(out, ack);
    // The high nibble 5 is the header length in 32-bit words: 20 bytes, no options.
    out.insert(out.end(), {0x50, flags});
    put16(out, 65535);
    put32(out, 0);
    return out;
}

inline Bytes udp_header(std::uint16_t sport, std::uint16_t dport, std::uint16_t payload) {
    Bytes out;
    put16(out, sport);
    put16(out, dport);
    // The UDP length includes its own 8 bytes, so a payload of 4 gives 12.
    put16(out, std::uint16_t(8 + payload));
    put16(out, 0);
    return out;
}

inline Bytes ethernet(std::uint16_t ethertype) {
    // Parentheses matter: twelve bytes of 0x02 fill both MAC addresses, whereas braces would give
    // two bytes.
    Bytes out(12, 0x02);
    put16(out, ethertype);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace pathlyra::test_support
