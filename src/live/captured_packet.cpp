/*
 * Copies a capture helper record into a CapturedPacket, filling the optional fields that suit the
 * protocol. TCP packets get their header values and a computed payload length; other packets get
 * the first payload bytes, if there are any. No state is kept between calls, so the result depends
 * on the arguments alone unless the clock has to supply the time.
 */
#include "live/captured_packet.hpp"

#include <algorithm>
#include <chrono>

namespace pathlyra::live {

namespace {

// An IPv4 address occupies the first 4 of the 16 bytes.
IpAddress address_of(const std::array<std::uint8_t, 16>& bytes, bool v6) {
    return v6 ? IpAddress::v6(std::span<const std::uint8_t, 16>(bytes))
              : IpAddress::v4(std::span<const std::uint8_t, 4>(bytes.data(), 4));
}

}  // namespace

std::uint64_t wall_now_us() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

CapturedPacket packet_of_record(const platform::PacketRecord& record, std::uint64_t now_us) {
    CapturedPacket packet;
    packet.timestamp_us = record.timestamp_us ? record.timestamp_us : now_us ? now_us : wall_now_us();
    packet.src_ip = address_of(record.src, record.is_v6());
    packet.dst_ip = address_of(record.dst, record.is_v6());
    packet.src_port = record.src_port;
    packet.dst_port = record.dst_port;
    packet.is_tcp = record.is_tcp();
    packet.wire_len = record.wire_len;
    packet.ip_len = record.ip_len;
    packet.ip_header_len = record.ip_header_len;
    if (packet.is_tcp) {
        const std::uint32_t length = record.ip_len != 0 ? record.ip_len : record.wire_len;
        auto minus = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; };
        // The payload is what the headers leave: 60 bytes less 20 for IP and 32 for TCP is 8. The
        // subtraction stops at 0, since unsigned values would wrap on a short length.
        packet.tcp_payload_len = minus(minus(length, record.ip_header_len), record.tcp_header_len);
        packet.tcp_seq = record.tcp_seq;
        packet.tcp_ack = record.tcp_ack;
        packet.tcp_header_len = record.tcp_header_len;
        packet.tcp_flags = record.tcp_flags;
    } else if (auto head = record.payload_head(); !head.empty()) {
        PayloadHead kept;
        kept.size = static_cast<std::uint8_t>(std::min(head.size(), kept.bytes.size()));
        std::copy_n(head.begin(), kept.size, kept.bytes.begin());
        packet.udp_payload_head = kept;
    }
    return packet;
}

}  // namespace pathlyra::live
