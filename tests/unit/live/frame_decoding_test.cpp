/*
 * Builds network frames byte by byte and checks what decoding makes of them. Some tests call
 * decode_frame directly for a link type; the others go through captured_packet_of, which takes an
 * Ethernet frame through a record, a written block and a parsed block to a CapturedPacket. Lengths
 * stated in the headers, bytes present and wire length are set separately, so truncated and
 * inconsistent frames can be made.
 */
#include <gtest/gtest.h>

#include "live/captured_packet.hpp"
#include "platform/packet_capture.hpp"
#include "platform/packet_frames.hpp"
#include "platform/packet_records.hpp"
#include "support/frame_builder.hpp"

namespace pathlyra {
namespace {

using namespace test_support;
using platform::LinkType;

// The frame only views the buffer, so `bytes` must outlive it. `wire` may exceed the buffer size,
// as it does for a frame cut by the snap length.
platform::CapturedFrame frame_of(const Bytes& bytes, std::uint32_t wire, std::int64_t seconds = 100) {
    return {seconds, 5, wire, std::span<const std::uint8_t>(bytes.data(), bytes.size())};
}

// A frame as live capture reads it: the helper's record of it in a block of its stream, then the packet the
// capture thread makes of that record; none when the helper keeps no record of the frame.
std::optional<live::CapturedPacket> captured_packet_of(const platform::CapturedFrame& frame,
                                                       std::uint64_t now_us) {
    auto record = platform::record_of_frame(LinkType::ethernet, frame.bytes, frame.wire_length, frame.seconds,
                                            frame.microseconds);
    if (!record) return std::nullopt;
    platform::RecordBlockWriter writer;
    writer.add(*record, 0);
    writer.finish(0, false);
    auto block = platform::parse_record_block(writer.bytes());
    // One record went in, so a block that fails to parse, holds nothing or counts other than one
    // gives no packet.
    if (!block || !*block || (**block).count() != 1) return std::nullopt;
    return live::packet_of_record((**block)[0], now_us);
}

// The default 60 is 20 bytes of IP header, 20 of TCP header and 20 of payload. Another value
// changes only the length field; the same 60 bytes are still built.
Bytes tcp_v4(std::uint16_t total_length = 60) {
    return concat({ipv4_header("10.0.0.1", "203.0.113.5", 6, total_length),
                   tcp_header(40000, 1935, 7, 9, 0x18), Bytes(20, 0xaa)});
}

TEST(FrameDecoding, EachLinkTypeFindsItsIpPacket) {
    const Bytes ip = tcp_v4();
    // The Linux cooked header is 16 bytes with the protocol in the last two, hence 14 zeros before
    // 0x0800. The second version is 20 bytes with the protocol first, so it is padded afterwards.
    Bytes sll(14, 0);
    put16(sll, 0x0800);
    Bytes sll2;
    put16(sll2, 0x0800);
    sll2.resize(20, 0);
    // The loopback header is a 4-byte address family in host byte order: here 2, IPv4, in
    // little-endian form.
    Bytes null_link{2, 0, 0, 0};
    struct Case {
        LinkType link;
        Bytes header;
    } cases[] = {{LinkType::ethernet, ethernet(0x0800)},
                 {LinkType::raw_ip, {}},
                 {LinkType::raw_ip_12, {}},
                 {LinkType::linux_sll, sll},
                 {LinkType::linux_sll2, sll2},
                 {LinkType::null, null_link},
                 {LinkType::ipv4, {}}};
    for (const auto& c : cases) {
        auto frame = concat({c.header, ip});
        auto decoded = platform::decode_frame(c.link, frame);
        ASSERT_TRUE(decoded) << int(c.link);
        // Raw IP links have an empty header, so the expected length there is 0 and the IP packet
        // starts at the first byte.
        EXPECT_EQ(decoded->link_header_len, c.header.size());
        EXPECT_EQ(decoded->src.text(), "10.0.0.1");
        EXPECT_EQ(decoded->dst_port, 1935);
        ASSERT_TRUE(decoded->tcp);
        EXPECT_EQ(decoded->tcp->seq, 7u);
        EXPECT_EQ(decoded->tcp->flags, 0x18);
    }
}

TEST(FrameDecoding, UnsupportedLinkTypesAreNamed) {
    EXPECT_TRUE(platform::supported_link_type(276));
    EXPECT_TRUE(platform::supported_link_type(12));
    auto wifi = platform::supported_link_type(127);
    ASSERT_FALSE(wifi);
    EXPECT_EQ(wifi.error(), "unsupported link type 127");
}

TEST(FrameDecoding, FramesWithoutTcpOrUdpGiveNoPacket) {
    // The tag and the inner type 0x0800 sit between the Ethernet header and a valid TCP packet,
    // which is still not looked for behind them.
    Bytes vlan = concat({ethernet(0x8100), Bytes{0, 1, 0x08, 0}, tcp_v4()});
    // Next header 0 is a hop-by-hop extension: 8 bytes of it and a 20-byte TCP header make the
    // payload length 28. The TCP header behind the extension is not reached.
    Bytes ipv6_extension = concat({ethernet(0x86DD), ipv6_header("2001:db8::1", "2001:db8::2", 0, 28),
                                   Bytes(8, 0), tcp_header(1, 2, 3, 4, 0x10)});
    Bytes icmp = concat({ethernet(0x0800), ipv4_header("10.0.0.1", "10.0.0.2", 1, 28), Bytes(8, 0)});
    // The IP header promises 40 bytes, but only 10 of the 20 TCP header bytes are present.
    Bytes short_tcp = concat({ethernet(0x0800), ipv4_header("10.0.0.1", "10.0.0.2", 6, 40), Bytes(10, 0)});
    // A header length below the fixed 20 bytes would put the ports inside the IP header.
    Bytes short_header = concat({ethernet(0x0800), tcp_v4()});
    // Byte 14 is the first after the Ethernet header. 0x44 keeps version 4 but states a header of
    // 4 words, 16 bytes.
    short_header[14] = 0x44;
    for (const Bytes* frame : {&vlan, &ipv6_extension, &icmp, &short_tcp, &short_header})
        EXPECT_FALSE(captured_packet_of(frame_of(*frame, frame->size()), 1));
    // Too short for even the link header, for each link type.
    Bytes tiny{0x45};
    for (int link : {0, 1, 12, 101, 108, 113, 228, 229, 276})
        EXPECT_FALSE(platform::decode_frame(*platform::supported_link_type(link), tiny));
}

TEST(FrameDecoding, UdpPayloadHeadHoldsTheBytesTheMediaKindsRead) {
    // IP length 28 is only the two headers, 20 + 8. An empty payload leaves the head unset instead
    // of giving one of size 0.
    Bytes bare =
        concat({ethernet(0x0800), ipv4_header("10.0.0.1", "10.0.0.2", 17, 28), udp_header(5000, 9000, 0)});
    auto empty = captured_packet_of(frame_of(bare, bare.size()), 1);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->udp_payload_head);
    Bytes payload(100, 0x11);
    // Distinct values at positions 0 and 3 show that the head keeps the first four bytes in their
    // order.
    payload[0] = 0x80, payload[3] = 0x42;
    Bytes full = concat({ethernet(0x0800), ipv4_header("10.0.0.1", "10.0.0.2", 17, 128),
                         udp_header(5000, 9000, 100), payload});
    auto packet = captured_packet_of(frame_of(full, full.size()), 1);
    ASSERT_TRUE(packet && packet->udp_payload_head);
    EXPECT_EQ(packet->udp_payload_head->size, 4);
    EXPECT_EQ(packet->udp_payload_head->bytes, (std::array<std::uint8_t, 4>{0x80, 0x11, 0x11, 0x42}));
    // The wire length leaves out the link header: 142 - 14 = 128.
    EXPECT_EQ(packet->wire_len, 128u);
    EXPECT_FALSE(packet->is_tcp);
    // A payload cut by the snap length keeps what was captured.
    Bytes cut(full.begin(), full.begin() + 14 + 20 + 8 + 2);
    auto short_head = captured_packet_of(frame_of(cut, full.size()), 1);
    ASSERT_TRUE(short_head && short_head->udp_payload_head);
    // Only two payload bytes were captured of the 100 sent, and `size` says how many entries of
    // the array count.
    EXPECT_EQ(short_head->udp_payload_head->size, 2);
}

TEST(FrameDecoding, Ipv6AddressesAndPortsSurviveTheRecord) {
    // The payload length 12 is 8 bytes of UDP header and 4 of data. IPv6 does not count its own
    // 40-byte header there, so the packet's ip_len comes out as 40 + 12 = 52.
    Bytes frame = concat({ethernet(0x86DD), ipv6_header("2001:db8::1", "2001:db8::2", 17, 12),
                          udp_header(3478, 50000, 4), Bytes{0x80, 0, 0, 9}});
    auto packet = captured_packet_of(frame_of(frame, frame.size()), 1);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->src_ip, *IpAddress::parse("2001:db8::1"));
    EXPECT_EQ(packet->dst_ip, *IpAddress::parse("2001:db8::2"));
    EXPECT_EQ(packet->src_port, 3478);
    EXPECT_EQ(packet->dst_port, 50000);
    EXPECT_EQ(packet->ip_len, 52);
    EXPECT_EQ(packet->ip_header_len, 40);
    EXPECT_EQ(packet->wire_len, frame.size() - 14);
}

TEST(FrameDecoding, TcpPayloadLengthAndTimes) {
    Bytes frame = concat({ethernet(0x0800), tcp_v4(60)});
    // 74 on the wire is 14 + 60, and the payload is 60 - 20 - 20 = 20. The time is 100 seconds and
    // 5 microseconds in one count of microseconds.
    auto packet = captured_packet_of(frame_of(frame, 74), 1);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet->tcp_payload_len, 20u);
    EXPECT_EQ(packet->timestamp_us, 100'000'005u);
    // Total length 0: the payload is measured from the wire length.
    Bytes zero = concat({ethernet(0x0800), tcp_v4(0)});
    // The wire length gives 100 bytes of IP packet, so the payload is 60 although only 20 bytes of
    // it are in the buffer.
    auto from_wire = captured_packet_of(frame_of(zero, 14 + 100), 1);
    ASSERT_TRUE(from_wire);
    EXPECT_EQ(*from_wire->tcp_payload_len, 100u - 20 - 20);
    // A header time of 0 seconds takes the current time.
    auto now = captured_packet_of(frame_of(frame, 74, 0), 777);
    // The passed time is taken as it is; the frame's 5 microseconds are not added.
    EXPECT_EQ(now->timestamp_us, 777u);
}

}  // namespace
}  // namespace pathlyra
