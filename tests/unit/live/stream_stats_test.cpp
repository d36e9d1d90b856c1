/*
 * Feeds hand-built packets to the live stream accounting and checks three stages: which end of a
 * packet is the far one, what a packet adds to its stream, and what the periodic rate update makes
 * of the sums. update_stream_with_packet and track_tcp_segment change one LiveStreamStats,
 * update_stream_rate then closes an interval, and stream_loss_pct reads the outcome. All state
 * between calls sits in that stats object, so the order of calls within a test is part of what it
 * checks. Time is passed in as capture timestamps in microseconds and not read from a clock, which
 * keeps the expected figures exact.
 */
#include "live/stream_stats.hpp"

#include <gtest/gtest.h>

namespace pathlyra::live {
namespace {

// Both literals must parse, because the optional is dereferenced unchecked while the statics are
// initialised, before a test runs.
const IpAddress kLocal = *IpAddress::parse("192.168.1.10");
const IpAddress kRemote = *IpAddress::parse("203.0.113.7");

// The wire length is fixed at 100 bytes, so a byte total is simply 100 times the number of
// packets. The defaults describe a packet from kLocal to kRemote; tests that need other ends
// overwrite the fields afterwards.
CapturedPacket udp(std::uint64_t t, std::vector<std::uint8_t> head = {}, std::uint16_t sport = 5000,
                   std::uint16_t dport = 9000) {
    CapturedPacket packet;
    packet.timestamp_us = t;
    packet.src_ip = kLocal;
    packet.dst_ip = kRemote;
    packet.src_port = sport;
    packet.dst_port = dport;
    packet.wire_len = 100;
    // An empty head leaves udp_payload_head unset, which is different from a captured head of size
    // 0. The copy has no bound of its own, so a head must fit the PayloadHead array; the ones used
    // here are four bytes long.
    if (!head.empty()) {
        PayloadHead bytes;
        bytes.size = std::uint8_t(head.size());
        std::copy(head.begin(), head.end(), bytes.bytes.begin());
        packet.udp_payload_head = bytes;
    }
    return packet;
}

// Addresses, ports and wire length keep their defaults, as the TCP tests hand the direction to
// track_tcp_segment themselves. The payload is only a length: a segment covers the sequence
// numbers from seq up to, but not including, seq + payload.
CapturedPacket tcp(std::uint64_t t, std::uint32_t seq, std::uint32_t ack, std::uint32_t payload,
                   std::uint8_t flags) {
    CapturedPacket packet;
    packet.timestamp_us = t;
    packet.is_tcp = true;
    packet.tcp_seq = seq;
    packet.tcp_ack = ack;
    packet.tcp_payload_len = payload;
    packet.tcp_flags = flags;
    return packet;
}

constexpr std::uint8_t kSyn = 0x02, kAck = 0x10, kRst = 0x04;

// The label is RTMP whatever the port. The UDP tests below still expect different media kinds from
// such streams, so the kind has to come from the port and the payload, not from the label.
LiveStreamStats fresh(std::uint16_t remote_port = 1935) {
    return create_live_stream(std::nullopt, kRemote, remote_port, "RTMP", {});
}

// Only the far end is tracked here, so the same conversation must give an upload when that address
// is the destination and a download when it is the source.
TEST(StreamAttribution, DirectionRules) {
    const auto tracked = std::vector<IpAddress>{kRemote};
    const auto other = *IpAddress::parse("198.51.100.1");
    CapturedPacket out = udp(1);
    out.dst_port = 1935;
    auto up = match_packet_direction(out, tracked, {});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->direction, StreamDirection::upload);
    EXPECT_EQ(up->remote_port, 1935);
    // Addresses and ports are swapped together to make the true reply; swapping only one pair
    // would leave port 1935 on the wrong end.
    CapturedPacket in = out;
    std::swap(in.src_ip, in.dst_ip);
    std::swap(in.src_port, in.dst_port);
    EXPECT_EQ(match_packet_direction(in, tracked, {})->direction, StreamDirection::download);
    // Between two tracked addresses: only the local list can tell, and without it nothing.
    CapturedPacket both = out;
    both.src_ip = kRemote;
    EXPECT_FALSE(match_packet_direction(both, {kRemote}, {}));
    // Nothing tracked and no local list: every packet is an upload to its destination.
    CapturedPacket stray = out;
    stray.src_ip = other;
    EXPECT_EQ(match_packet_direction(stray, {}, {})->remote_ip, kRemote);
    // With nothing tracked the default is an upload, and it is only the destination being in the
    // local list that turns this one into a download.
    EXPECT_EQ(match_packet_direction(in, {}, {kLocal})->direction, StreamDirection::download);
}

// Each row: the packet's ends and ports, what is tracked and what is local, and the attribution (none:
// dropped). The far end is the destination of an upload and the source of a download.
TEST(StreamAttribution, TrackedAndLocalEnds) {
    const IpAddress loop4 = *IpAddress::parse("127.0.0.1");
    const IpAddress loop6 = *IpAddress::parse("::1");
    const IpAddress other = *IpAddress::parse("198.51.100.1");
    const std::vector<IpAddress> lo{loop4, loop6};
    const std::vector<IpAddress> none;
    const std::vector<IpAddress> tracked{kRemote};
    const std::vector<IpAddress> both{kRemote, kLocal};
    constexpr auto up = StreamDirection::upload;
    constexpr auto down = StreamDirection::download;
    // An empty direction means that the packet must be dropped. The far address and port are not
    // listed per row, since the loop derives them from the direction.
    struct Case {
        const char* what;
        IpAddress src, dst;
        std::uint16_t sport, dport;
        std::vector<IpAddress> tracked, local;
        std::optional<StreamDirection> direction;
    } cases[] = {
        // Something tracked: a tracked end against an untracked one is the far end.
        {"to a tracked host", kLocal, kRemote, 50000, 1935, tracked, {kLocal}, up},
        {"from a tracked host", kRemote, kLocal, 1935, 50000, tracked, {kLocal}, down},
        {"from a tracked host, nothing local", kRemote, other, 1935, 50000, tracked, none, down},
        {"a tracked local address to another local one", loop4, loop6, 1935, 50000, {loop4}, lo, down},
        // Both or neither tracked: this host's addresses tell.
        {"neither tracked, nothing local", kLocal, other, 50000, 1935, tracked, none, std::nullopt},
        {"neither tracked, into this host", other, kLocal, 1935, 50000, tracked, {kLocal}, down},
        {"neither tracked, out of this host", kLocal, other, 50000, 1935, tracked, {kLocal}, up},
        {"neither tracked, neither local", other, other, 50000, 1935, tracked, {kLocal}, std::nullopt},
        {"both tracked, this host sends", kLocal, kRemote, 50000, 1935, both, {kLocal}, up},
        {"both tracked, this host gets", kRemote, kLocal, 1935, 50000, both, {kLocal}, down},
        {"two tracked far hosts", kRemote, kRemote, 50000, 1935, tracked, {kLocal}, std::nullopt},
        {"both tracked, nothing local", kRemote, kLocal, 1935, 50000, both, none, std::nullopt},
        // Both ends on this host, tracked or not: neither is far.
        {"loopback, neither end tracked", loop4, loop4, 50000, 1935, tracked, lo, std::nullopt},
        {"loopback over IPv6, neither tracked", loop6, loop6, 1935, 50000, {loop4}, lo, std::nullopt},
        {"loopback push to a tracked 127.0.0.1", loop4, loop4, 41000, 19355, {loop4}, lo, std::nullopt},
        {"loopback reply from a tracked 127.0.0.1", loop4, loop4, 19355, 41000, {loop4}, lo, std::nullopt},
        {"loopback over IPv6, tracked", loop6, loop6, 443, 50000, {loop6}, lo, std::nullopt},
        {"two tracked addresses of this host",
         kLocal,
         loop4,
         50000,
         1935,
         {kLocal, loop4},
         {kLocal, loop4},
         std::nullopt},
        {"a tracked loopback address, nothing local", loop4, loop4, 50000, 1935, {loop4}, none, std::nullopt},
        // Nothing tracked: every packet counts, toward its destination unless it comes into this host.
        {"nothing tracked or local", kLocal, kRemote, 50000, 1935, none, none, up},
        {"nothing tracked, into this host", kRemote, kLocal, 1935, 50000, none, {kLocal}, down},
        {"nothing tracked, out of this host", kLocal, kRemote, 50000, 1935, none, {kLocal}, up},
        {"nothing tracked, neither local", other, kRemote, 50000, 1935, none, {kLocal}, up},
        {"nothing tracked, loopback", loop4, loop4, 8080, 41000, none, lo, up},
    };
    for (const auto& c : cases) {
        // The ports go in through the helper, the addresses are then replaced, so nothing of the
        // default kLocal to kRemote route remains.
        CapturedPacket packet = udp(1, {}, c.sport, c.dport);
        packet.src_ip = c.src;
        packet.dst_ip = c.dst;
        auto where = match_packet_direction(packet, c.tracked, c.local);
        EXPECT_EQ(where.has_value(), c.direction.has_value()) << c.what;
        // Leaves before either optional is dereferenced: a row that expects a drop is finished
        // here, and a row whose presence check has just failed must not read an empty value.
        if (!where || !c.direction) continue;
        EXPECT_EQ(where->direction, *c.direction) << c.what;
        // For an upload from 50000 to 1935 the far port is 1935, the destination's; for a download
        // from 1935 to 50000 it is again 1935, now the source's.
        const bool upload = *c.direction == StreamDirection::upload;
        EXPECT_EQ(where->remote_ip, upload ? c.dst : c.src) << c.what;
        EXPECT_EQ(where->remote_port, upload ? c.dport : c.sport) << c.what;
    }
}

// The transport matters as much as the port: 443 is HTTPS over TCP but QUIC over UDP. The UDP rows
// 8999, 9000, 10080 and 10081 pin both edges of the SRT range, which includes its two end ports.
TEST(StreamAttribution, ProtocolLabels) {
    struct Case {
        bool tcp;
        std::uint16_t port;
        const char* label;
    } cases[] = {{true, 80, "HTTP-FLV/HLS"}, {true, 8080, "HTTP-FLV/HLS"}, {true, 443, "HTTPS"},
                 {true, 554, "RTSP"},        {true, 1935, "RTMP"},         {true, 22, "TCP"},
                 {false, 443, "QUIC"},       {false, 3478, "WebRTC"},      {false, 9000, "SRT"},
                 {false, 10080, "SRT"},      {false, 8999, "UDP"},         {false, 10081, "UDP"}};
    for (const auto& c : cases) EXPECT_EQ(protocol_label_for(c.tcp, c.port), c.label) << c.port;
}

// The expected jitter follows the usual smoothing by a sixteenth. The accepted intervals are 20 ms
// and 30 ms, they differ by 10 ms, and 10 / 16 = 0.625. The first interval has nothing to be
// compared with and adds nothing.
TEST(UdpStatistics, IntervalsAndJitter) {
    auto stats = fresh();
    // The last step is 11,050,000 - 50,000 = 11,000,000 us. It must stay out of the history and
    // the jitter, while its packet still counts in the packet and byte totals.
    for (std::uint64_t t : {0u, 20000u, 50000u, 11'050'000u})
        update_stream_with_packet(stats, udp(t), StreamDirection::upload);
    EXPECT_EQ(stats.udp_packets, 4u);
    ASSERT_EQ(stats.udp_interval_history.size(), 2u);  // the 11 s gap is no interval
    EXPECT_DOUBLE_EQ(stats.udp_jitter_ms, 0.625);
    EXPECT_EQ(stats.upload_bytes, 400u);
}

// Detection needs the far port and the first payload byte to agree. A leading 0x80 has the top two
// bits 10, the mark of RTP version 2; an SRT data packet has its top bit clear. The same byte 0x00
// is SRT toward 9000 or 10080 and undetected toward 10081.
TEST(UdpStatistics, MediaKindByTheFarSidesPort) {
    struct Case {
        std::uint16_t remote_port;
        std::uint16_t local_port;
        std::uint8_t first_byte;
        UdpMediaKind kind;
    } cases[] = {
        {3478, 50000, 0x80, UdpMediaKind::rtp},        {9000, 40000, 0x00, UdpMediaKind::srt},
        {10080, 61000, 0x00, UdpMediaKind::srt},       {10081, 61000, 0x00, UdpMediaKind::undetected},
        {5000, 9500, 0x00, UdpMediaKind::undetected},  // the local port says nothing
        {443, 50000, 0x40, UdpMediaKind::undetected},  {3478, 50000, 0x40, UdpMediaKind::undetected},
        {9000, 40000, 0x80, UdpMediaKind::undetected},  // an SRT control packet does not tell
    };
    for (const auto& c : cases) {
        // Each row gets its own stream, so a kind detected for one row cannot carry over into the
        // next.
        auto stats = fresh(c.remote_port);
        update_stream_with_packet(stats, udp(0, {c.first_byte, 0, 0, 1}, c.local_port, c.remote_port),
                                  StreamDirection::upload);
        EXPECT_EQ(stats.udp_media_kind, c.kind) << c.remote_port << " from " << c.local_port;
    }
}

// RTP sequence numbers have 16 bits, so gaps must be reckoned modulo 65536. Gaps go to
// pending_lost first, as no rate update runs in this test to settle them.
TEST(UdpStatistics, RtpLossAcrossTheWrap) {
    auto stats = fresh(3478);
    // The sequence number sits in bytes 2 and 3, high byte first, after the version byte 0x80 and
    // the payload type 96.
    auto rtp = [](std::uint16_t seq) {
        return udp(0, {0x80, 96, std::uint8_t(seq >> 8), std::uint8_t(seq)}, 50000, 3478);
    };
    update_stream_with_packet(stats, rtp(99), StreamDirection::upload);
    EXPECT_EQ(stats.udp_media_kind, UdpMediaKind::rtp);
    // After 99 the stream expects 100, so 103 leaves 100, 101 and 102 open: three lost, and 104 is
    // expected next. The late 102 then neither lowers the loss nor moves the expected number back.
    update_stream_with_packet(stats, rtp(103), StreamDirection::upload);
    EXPECT_EQ(stats.pending_lost, 3u);
    update_stream_with_packet(stats, rtp(102), StreamDirection::upload);  // late: nothing
    EXPECT_EQ(stats.pending_lost, 3u);
    EXPECT_EQ(stats.next_rtp_seq, 104);
    // Moves the stream to the edge of the 16-bit range without sending thousands of packets. When
    // 1 arrives, 65535 and 0 are missing, so the pending loss grows from 3 to 5.
    stats.next_rtp_seq = 65535;
    update_stream_with_packet(stats, rtp(1), StreamDirection::upload);
    EXPECT_EQ(stats.pending_lost, 5u);
    EXPECT_EQ(stats.next_rtp_seq, 2);
}

// SRT data and control packets share the port, and only data packets carry a sequence number in
// the first word. Reading a control packet's word as one would invent a huge gap.
TEST(UdpStatistics, SrtLossIgnoresControlPackets) {
    auto stats = fresh(9000);
    // Writes the number big-endian into the first four bytes. The values used are small, so the
    // top bit stays clear and the packet counts as data.
    auto srt = [](std::uint32_t seq) {
        return udp(
            0, {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq)},
            45000, 9000);
    };
    update_stream_with_packet(stats, srt(499), StreamDirection::upload);
    EXPECT_EQ(stats.udp_media_kind, UdpMediaKind::srt);
    // 500 was expected, so 505 leaves 500 to 504 open, which is five, and sets the next number to
    // 506. The late 504 and the control packet after it must change neither figure.
    update_stream_with_packet(stats, srt(505), StreamDirection::upload);
    update_stream_with_packet(stats, srt(504), StreamDirection::upload);
    update_stream_with_packet(stats, udp(0, {0x80, 2, 0, 0}, 45000, 9000), StreamDirection::upload);
    EXPECT_EQ(stats.pending_lost, 5u);
    EXPECT_EQ(stats.next_srt_seq, 506u);
}

// Rates are the growth of the byte counters over elapsed capture time, so a second call with an
// unchanged time has no interval to divide by and must add no history entry.
TEST(StreamRates, ComputedOverWholeIntervalsOfCaptureTime) {
    auto stats = fresh();
    const std::uint64_t start = 5'000'000;
    auto packet = udp(start);
    packet.wire_len = 125;
    update_stream_with_packet(stats, packet, StreamDirection::upload);  // starts the stream's clock
    // Replaces the 125 bytes of the first packet by a round total: 125,000 bytes are 1,000,000
    // bits, which over one second gives 1000 kbps.
    stats.upload_bytes = 125000;
    update_stream_rate(stats, start + 50'000);  // too soon: nothing
    EXPECT_EQ(stats.rate_history.size(), 0u);
    update_stream_rate(stats, start + 1'000'000);
    EXPECT_DOUBLE_EQ(stats.upload_kbps, 1000);
    update_stream_rate(stats, start + 1'000'000);  // the capture has not moved on: nothing
    // No bytes were added in the second interval, so the rate falls to 0 and does not keep the
    // last value; the interval still gets its own history entry.
    update_stream_rate(stats, start + 2'000'000);
    EXPECT_DOUBLE_EQ(stats.upload_kbps, 0);
    EXPECT_EQ(stats.rate_history.size(), 2u);
}

// SRT packets `from`..`to` (skipping `missing`) at 1 ms spacing from capture time `t`.
void push_srt(LiveStreamStats& stats, std::uint32_t from, std::uint32_t to, std::uint64_t& t,
              std::uint32_t missing = 0) {
    // The time also moves on for the skipped number, as on a real line, and `t` is left one step
    // after the last packet, ready for the next call. Numbers start at 1 here, so the default
    // `missing` of 0 skips nothing. Only the low 16 bits of the number are written.
    for (std::uint32_t seq = from; seq <= to; ++seq, t += 1000)
        if (seq != missing)
            update_stream_with_packet(stats,
                                      udp(t, {0, 0, std::uint8_t(seq >> 8), std::uint8_t(seq)}, 45000, 9000),
                                      StreamDirection::upload);
}

// A gap in the numbers may be a loss on the line or a packet the capture itself failed to take.
// The third argument of update_stream_rate is the capture's running drop count; when it grows, the
// intervals before, during and after the report are left out of the loss figure.
TEST(UdpStatistics, IntervalsNearTheCapturesOwnDropsDoNotCount) {
    auto stats = fresh(9000);
    std::uint64_t t = 1'000'000;
    // 199 packets arrive and one is missing, so the loss is 1 of 200, or 0.5 %.
    push_srt(stats, 1, 200, t, 100);  // one lost on the line
    update_stream_rate(stats, t, 0);
    EXPECT_EQ(stream_loss_pct(stats), 0.5);
    // The next interval has a gap, and the capture reports drops only in the one after: neither counts.
    push_srt(stats, 201, 400, t, 300);
    update_stream_rate(stats, t, 0);
    EXPECT_EQ(stream_loss_pct(stats), 0.5);  // 2 of 400, shown before the drops are known
    push_srt(stats, 401, 600, t);
    // The count rises from 0 to 1 in an interval without a gap of its own. The loss of the
    // interval before has to be taken back as well, so udp_lost returns from 2 to 1.
    update_stream_rate(stats, t, 1);
    EXPECT_FALSE(stream_loss_pct(stats));
    EXPECT_EQ(stats.udp_lost, 1u);
    push_srt(stats, 601, 800, t, 700);  // the interval after the report: a gap it may have left
    update_stream_rate(stats, t, 1);
    EXPECT_FALSE(stream_loss_pct(stats));
    push_srt(stats, 801, 1000, t, 900);
    // The count has now stood still for a full interval after the excluded one, so counting
    // resumes: the missing 900 brings the loss to 2, and the received packets are 199 from the
    // first interval and 199 from this one.
    update_stream_rate(stats, t, 1);
    ASSERT_TRUE(stream_loss_pct(stats));
    EXPECT_EQ(stats.udp_lost, 2u);
    EXPECT_EQ(stats.udp_loss_packets, 398u);
    // A stream that pauses: the gap shows only when it resumes, long after the capture's drops were known.
    DropWindows drops;
    // The window lies wholly inside the pause. The drop count stays at 1 below, so the count
    // cannot reveal these drops; only the window passed along with the packet ties them to the
    // gap.
    drops.add({t + 50'000, t + 80'000});
    // The number is 0x1000 = 4096 while 1001 was expected, so 3095 numbers are open. Without the
    // drop window they would all be taken for losses on the line.
    update_stream_with_packet(stats, udp(t + 5'000'000, {0, 0, 0x10, 0x00}, 45000, 9000),
                              StreamDirection::upload, &drops);
    update_stream_rate(stats, t + 5'000'000, 1);
    EXPECT_FALSE(stream_loss_pct(stats));
    EXPECT_EQ(stats.udp_lost, 2u);
    // Without a recognised kind there is no figure at all.
    EXPECT_FALSE(stream_loss_pct(fresh(5000)));
}

// Two sources of round-trip samples: the time from a SYN to its SYN-ACK, and the time from a data
// segment to the acknowledgement that covers its end.
TEST(TcpTracking, HandshakeAndAcknowledgementSamples) {
    auto stats = fresh();
    track_tcp_segment(stats, tcp(0, 1, 0, 0, kSyn), StreamDirection::upload);
    track_tcp_segment(stats, tcp(25000, 1, 2, 0, kSyn | kAck), StreamDirection::download);
    // The first SYN-ACK used up the pending SYN, so a repeated one must not add a second sample of
    // 26 ms.
    track_tcp_segment(stats, tcp(26000, 1, 2, 0, kSyn | kAck), StreamDirection::download);  // no SYN pending
    ASSERT_EQ(stats.rtt_history.size(), 1u);
    EXPECT_DOUBLE_EQ(*stats.last_rtt_ms, 25);

    auto data = fresh();
    track_tcp_segment(data, tcp(0, 1000, 1, 500, kAck), StreamDirection::upload);
    track_tcp_segment(data, tcp(10000, 1500, 1, 500, kAck), StreamDirection::upload);
    // The segments end at 1500 and 2000. An acknowledgement of 1999 covers the first in full and
    // the second not quite, so one sample of 40,000 - 0 us is taken and one segment stays
    // outstanding.
    track_tcp_segment(data, tcp(40000, 1, 1999, 0, kAck), StreamDirection::download);
    ASSERT_EQ(data.rtt_history.size(), 1u);
    EXPECT_DOUBLE_EQ(data.rtt_history.values().back(), 40);  // the segment ending at 1500
    EXPECT_EQ(data.upload_side.outstanding.size(), 1u);
    // 2000 completes the second segment, sent at 10,000 us, so its sample is again 40 ms.
    track_tcp_segment(data, tcp(50000, 1, 2000, 0, kAck), StreamDirection::download);
    EXPECT_DOUBLE_EQ(data.rtt_history.values().back(), 40);
    EXPECT_TRUE(data.upload_side.outstanding.empty());
    EXPECT_EQ(data.tcp_data_segments, 2u);
}

// Once a segment has been sent twice, an acknowledgement cannot tell which copy it answers. Here
// the sample could be 230 ms or 30 ms, so none is taken. Both copies count as data segments and
// the second as a retransmission.
TEST(TcpTracking, RetransmissionGivesNoSampleAndIsCounted) {
    auto stats = fresh();
    track_tcp_segment(stats, tcp(0, 1000, 1, 500, kAck), StreamDirection::upload);
    track_tcp_segment(stats, tcp(200000, 1000, 1, 500, kAck), StreamDirection::upload);
    track_tcp_segment(stats, tcp(230000, 1, 1500, 0, kAck), StreamDirection::download);
    EXPECT_TRUE(stats.rtt_history.empty());
    EXPECT_EQ(stats.tcp_retransmissions, 1u);
    EXPECT_EQ(stats.tcp_data_segments, 2u);
}

TEST(TcpTracking, OwnAcknowledgementNumberDoesNotHideARetransmission) {
    // The copies acknowledge the other direction's data up to 5000; that says nothing about this
    // direction's sequence numbers, so the second copy still counts.
    auto stats = fresh();
    // If a segment's own acknowledgement number pruned its sender's list, 1000 would fall below
    // 5000 and be forgotten, and the copy would pass for new data.
    track_tcp_segment(stats, tcp(0, 1000, 5000, 500, kAck), StreamDirection::upload);
    track_tcp_segment(stats, tcp(200000, 1000, 5000, 500, kAck), StreamDirection::upload);
    EXPECT_EQ(stats.tcp_retransmissions, 1u);
    // The other side's acknowledgement prunes them.
    track_tcp_segment(stats, tcp(230000, 5000, 1500, 0, kAck), StreamDirection::download);
    EXPECT_TRUE(stats.upload_side.seen.empty());
}

// Sequence numbers must be compared by their distance modulo 2^32. In plain order 0x100 would lie
// far below 0xFFFFFF00, and the acknowledgement would seem to cover nothing.
TEST(TcpTracking, SequenceNumbersWrapPast32Bits) {
    auto stats = fresh();
    const std::uint32_t near_end = 0xFFFFFF00u;
    // 0xFFFFFF00 + 0x200 = 0x1'0000'0100, which is 0x100 after the wrap.
    track_tcp_segment(stats, tcp(0, near_end, 1, 0x200, kAck), StreamDirection::upload);  // ends at 0x100
    track_tcp_segment(stats, tcp(30000, 1, 0x100, 0, kAck), StreamDirection::download);
    ASSERT_EQ(stats.rtt_history.size(), 1u);
    EXPECT_DOUBLE_EQ(*stats.last_rtt_ms, 30);
    // A segment before the wrap is pruned by an acknowledgement after it.
    track_tcp_segment(stats, tcp(40000, 0xFFFFFFF0u, 1, 0x10, kAck), StreamDirection::upload);
    track_tcp_segment(stats, tcp(50000, 1, 0x20, 0, kAck), StreamDirection::download);
    EXPECT_FALSE(stats.upload_side.seen.contains(0xFFFFFFF0u));
}

// Segments with RST or SYN are not counted as data even if they carry a payload, and the list of
// unacknowledged segments has a fixed size, so a stream whose acknowledgements are not seen cannot
// grow without end.
TEST(TcpTracking, BoundsAndIgnoredSegments) {
    auto stats = fresh();
    track_tcp_segment(stats, tcp(0, 100, 1, 50, kRst | kAck), StreamDirection::upload);
    track_tcp_segment(stats, tcp(0, 100, 0, 50, kSyn), StreamDirection::upload);
    EXPECT_EQ(stats.tcp_data_segments, 0u);
    for (std::uint32_t i = 0; i < 300; ++i)
        track_tcp_segment(stats, tcp(i, 1000 + i * 10, 0, 10, 0), StreamDirection::upload);
    EXPECT_EQ(stats.upload_side.outstanding.size(), kOutstandingLimit);
    // Entries are keyed by the sequence number at the segment's end. Of 300 segments the 44
    // oldest, i = 0 to 43, are gone, and the first one left ends at 1000 + 440 + 10 = 1450.
    EXPECT_EQ(stats.upload_side.outstanding.begin()->first, 1000 + 44 * 10 + 10);  // the 256 newest remain
    // A sample above 10 s is dropped, the acknowledged entries all the same.
    auto slow = fresh();
    track_tcp_segment(slow, tcp(0, 1000, 1, 500, 0), StreamDirection::upload);
    // 12 s is over the limit for a sample. The entry must still go, or it would stay outstanding
    // after being acknowledged.
    track_tcp_segment(slow, tcp(12'000'000, 1, 1500, 0, kAck), StreamDirection::download);
    EXPECT_TRUE(slow.rtt_history.empty());
    EXPECT_TRUE(slow.upload_side.outstanding.empty());
}

}  // namespace
}  // namespace pathlyra::live
