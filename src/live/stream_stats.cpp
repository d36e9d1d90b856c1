/*
 * Attributes packets to a far end and direction, and keeps the counters from which a stream's
 * rates, delay, jitter and loss are derived. Each packet passes through update_stream_with_packet,
 * which sends TCP to the segment tracker and UDP to the timing and sequence checks. Loss found on
 * the way stays pending until update_stream_rate closes the interval and decides whether it
 * counts. TCP sequence numbers wrap, so their order is judged serially rather than by plain
 * comparison.
 */
#include "live/stream_stats.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pathlyra::live {

namespace {

bool contains(const std::vector<IpAddress>& list, const IpAddress& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

// Each new difference moves the jitter by one sixteenth of the way towards it.
constexpr double kJitterGain = 0.0625;
constexpr double kLongestUdpIntervalMs = 10000;
constexpr double kLongestRttMs = 10000;

constexpr std::uint8_t kFin = 0x01;
constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kRst = 0x04;
constexpr std::uint8_t kAck = 0x10;

// Takes a round trip from the handshake or from an acknowledgement; values that are negative, not
// finite or above 10 s are ignored. Samples of 40 and then 56 ms move the jitter from 0 to 1, and
// another 56 lowers it to 0.9375.
void offer_rtt(LiveStreamStats& stats, double sample) {
    if (!std::isfinite(sample) || sample < 0 || sample > kLongestRttMs) return;
    if (stats.last_rtt_ms)
        stats.rtt_jitter_ms += (std::abs(sample - *stats.last_rtt_ms) - stats.rtt_jitter_ms) * kJitterGain;
    stats.last_rtt_ms = sample;
    stats.rtt_history.push(sample);
}

void update_udp_timing(LiveStreamStats& stats, std::uint64_t t) {
    std::optional<double> interval;
    // Equal or backward timestamps give no interval, but still become the reference for the next
    // packet.
    if (stats.last_udp_packet_us && t > *stats.last_udp_packet_us)
        interval = double(t - *stats.last_udp_packet_us) / 1000.0;
    stats.last_udp_packet_us = t;
    // A pause of more than 10 s is not jitter. The last interval is kept, so the next one is
    // compared with the one before the pause.
    if (!interval || *interval > kLongestUdpIntervalMs) return;
    stats.udp_interval_history.push(*interval);
    if (stats.last_udp_interval_ms)
        stats.udp_jitter_ms +=
            (std::abs(*interval - *stats.last_udp_interval_ms) - stats.udp_jitter_ms) * kJitterGain;
    stats.last_udp_interval_ms = *interval;
}

bool is_rtp_v2(std::uint8_t first) {
    // The top two bits of the first RTP byte hold the version; binary 10, version 2, covers 0x80
    // to 0xBF.
    return first >= 0x80 && first <= 0xBF;
}

// Counts a sequence gap, unless the missing packets may have been lost by the capture itself.
void count_gap(LiveStreamStats& stats, std::uint64_t gap, std::optional<std::uint64_t> previous_us,
               std::uint64_t now_us, const DropWindows* drops) {
    // The drop must overlap the time between the previous packet and this one. An excused gap adds
    // no loss, and the flag makes update_stream_rate leave out the whole interval.
    if (drops && previous_us && drops->overlap(*previous_us, now_us)) {
        stats.gap_excused = true;
        return;
    }
    stats.pending_lost += gap;
}

void update_udp_loss(LiveStreamStats& stats, const CapturedPacket& packet,
                     std::optional<std::uint64_t> previous_us, const DropWindows* drops) {
    // Both sequence forms lie in the first four bytes, so a shorter payload can neither identify
    // the stream nor show a gap.
    if (!packet.udp_payload_head || packet.udp_payload_head->size < 4) return;
    const auto& b = packet.udp_payload_head->bytes;
    // Numbers arrive in network byte order; RTP keeps its 16 bits in bytes 2 and 3, while SRT data
    // uses the whole first word with the top bit clear.
    const std::uint16_t seq16 = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
    const std::uint32_t seq32 =
        std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    switch (stats.udp_media_kind) {
        case UdpMediaKind::undetected: {
            // The far end's port tells the service; the local port is any ephemeral one.
            const std::uint16_t p = stats.remote_port;
            // Port and first byte must agree before a kind is chosen. That packet only sets the
            // next expected number, so loss before it stays unknown; until a match, each packet is
            // tried again.
            if (p == 3478 && is_rtp_v2(b[0])) {
                stats.udp_media_kind = UdpMediaKind::rtp;
                stats.next_rtp_seq = static_cast<std::uint16_t>(seq16 + 1);
            } else if (p >= 9000 && p <= 10080 && b[0] < 0x80) {
                stats.udp_media_kind = UdpMediaKind::srt;
                stats.next_srt_seq = seq32 + 1;
            }
            return;
        }
        case UdpMediaKind::rtp: {
            if (!is_rtp_v2(b[0])) return;
            // The 16-bit subtraction handles wrapping: expecting 65534 and getting 1 gives a gap
            // of 3, for 65534, 65535 and 0. A number just behind the expected one gives a value
            // near 65535 and is left out below.
            const std::uint16_t gap = static_cast<std::uint16_t>(seq16 - stats.next_rtp_seq);
            if (gap >= 32768) return;  // late or repeated
            if (gap > 0) count_gap(stats, gap, previous_us, packet.timestamp_us, drops);
            stats.next_rtp_seq = static_cast<std::uint16_t>(seq16 + 1);
            return;
        }
        case UdpMediaKind::srt: {
            if (b[0] >= 0x80) return;  // control packet
            // Expecting 500 and getting 503 counts 500, 501 and 502 as missing and expects 504
            // next. A lower number leaves the state as it is.
            if (seq32 > stats.next_srt_seq) {
                count_gap(stats, seq32 - stats.next_srt_seq, previous_us, packet.timestamp_us, drops);
                stats.next_srt_seq = seq32 + 1;
            } else if (seq32 == stats.next_srt_seq) {
                stats.next_srt_seq = seq32 + 1;
            }
            return;
        }
    }
}

// Removes the entries of `map` whose key lies serially before `bound` (the half of the number circle
// behind it), each a contiguous range or two of the plain key order.
template <class Map>
void erase_serially_before(Map& map, std::uint32_t bound) {
    const std::uint32_t start = bound - 0x80000000u;  // the oldest number still "before" bound
    // For a bound of 0x90000000 the half behind it is the single range from 0x10000000. For 0x1000
    // it wraps, so keys below 0x1000 and keys from 0x80001000 up are erased.
    if (start < bound) {
        map.erase(map.lower_bound(start), map.lower_bound(bound));
    } else {
        map.erase(map.begin(), map.lower_bound(bound));
        map.erase(map.lower_bound(start), map.end());
    }
}

// Keeps the `limit` serially newest keys, newest judged against `latest`.
template <class Map, class OnErase>
void keep_newest(Map& map, std::size_t limit, std::uint32_t latest, OnErase on_erase) {
    // Returning here also guarantees an excess of at least one, which the position excess - 1
    // below depends on.
    if (map.size() <= limit) return;
    std::vector<std::uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    // Age behind the latest key; the oldest go first.
    auto age = [latest](std::uint32_t key) { return static_cast<std::uint32_t>(latest - key); };
    const std::size_t excess = map.size() - limit;
    // A partial ordering is enough: it puts the oldest keys in the first excess places without
    // sorting the rest.
    std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(excess - 1), keys.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return age(a) > age(b); });
    for (std::size_t i = 0; i < excess; ++i) {
        map.erase(keys[i]);
        on_erase(keys[i]);
    }
}

}  // namespace

// Returns the far end's address and port with the direction seen from this host. If exactly one
// end is tracked, that end is the far one; if both or neither are, the local addresses decide, and
// an undecided packet is left out.
std::optional<Attribution> match_packet_direction(const CapturedPacket& packet,
                                                  const std::vector<IpAddress>& tracked,
                                                  const std::vector<IpAddress>& local) {
    const auto& s = packet.src_ip;
    const auto& d = packet.dst_ip;
    auto download = [&] { return Attribution{s, packet.src_port, StreamDirection::download}; };
    auto upload = [&] { return Attribution{d, packet.dst_port, StreamDirection::upload}; };
    if (!tracked.empty()) {
        bool s_tracked = contains(tracked, s), d_tracked = contains(tracked, d);
        if (s_tracked && !d_tracked) return download();
        if (d_tracked && !s_tracked) return upload();
        if (local.empty()) return std::nullopt;
        bool s_local = contains(local, s), d_local = contains(local, d);
        if (!s_local && d_local) return download();
        if (s_local && !d_local) return upload();
        // Both ends on this host, or neither: no end is the far one.
        return std::nullopt;
    }
    // With nothing tracked, no packet is refused: it is a download only if it clearly comes in to
    // a local address, and otherwise an upload to its destination.
    if (local.empty()) return upload();
    if (!contains(local, s) && contains(local, d)) return download();
    return upload();
}

// The label is guessed from transport and remote port alone. The payload is not examined, so a
// stream may be labelled SRT while its media kind is still undetected.
std::string protocol_label_for(bool is_tcp, std::uint16_t port) {
    if (is_tcp) {
        if (port == 80 || port == 8080) return "HTTP-FLV/HLS";
        if (port == 443) return "HTTPS";
        if (port == 554) return "RTSP";
        if (port == 1935) return "RTMP";
        return "TCP";
    }
    if (port == 443) return "QUIC";
    if (port == 3478) return "WebRTC";
    if (port >= 9000 && port <= 10080) return "SRT";
    return "UDP";
}

LiveStreamStats create_live_stream(std::optional<std::string> domain, IpAddress remote_ip,
                                   std::uint16_t remote_port, std::string protocol,
                                   std::chrono::steady_clock::time_point now) {
    LiveStreamStats stats;
    stats.remote_ip = remote_ip;
    stats.remote_port = remote_port;
    stats.protocol = std::move(protocol);
    stats.domain = std::move(domain);
    stats.created_at = now;
    return stats;
}

void update_stream_with_packet(LiveStreamStats& stats, const CapturedPacket& packet,
                               StreamDirection direction, const DropWindows* drops) {
    (direction == StreamDirection::upload ? stats.upload_bytes : stats.download_bytes) += packet.wire_len;
    if (stats.first_packet_us == 0) {
        stats.first_packet_us = packet.timestamp_us;
        // Starts the first interval at the first packet; from zero, the elapsed time would be the
        // whole timestamp and the rate almost nothing.
        if (stats.rate_clock_us == 0) stats.rate_clock_us = packet.timestamp_us;
    }
    stats.last_packet_us = packet.timestamp_us;
    if (packet.is_tcp) {
        track_tcp_segment(stats, packet, direction);
        return;
    }
    stats.udp_packets += 1;
    // Saved before update_udp_timing overwrites it, because the loss check needs the start of the
    // time in which a gap arose.
    const auto previous_us = stats.last_udp_packet_us;
    update_udp_timing(stats, packet.timestamp_us);
    update_udp_loss(stats, packet, previous_us, drops);
    // Runs after detection, so the packet that identifies the stream is the first one counted as
    // received.
    if (stats.udp_media_kind != UdpMediaKind::undetected) stats.pending_loss_packets += 1;
}

void update_stream_rate(LiveStreamStats& stats, std::uint64_t clock_us, std::uint64_t capture_drop_events) {
    if (clock_us <= stats.rate_clock_us) return;
    const double elapsed = double(clock_us - stats.rate_clock_us) / 1e6;
    // Too short an interval is left open; its bytes and pending loss carry over to the next call.
    if (elapsed < 0.1) return;
    auto rate = [elapsed](std::uint64_t bytes, std::uint64_t before) {
        const std::uint64_t delta = bytes > before ? bytes - before : 0;
        // Bits per millisecond equal kbps: 250,000 bytes in 2 s give 2,000,000 / 2000 = 1000.
        return double(delta) * 8.0 / (elapsed * 1000.0);
    };
    stats.upload_kbps = rate(stats.upload_bytes, stats.upload_bytes_at_rate);
    stats.download_kbps = rate(stats.download_bytes, stats.download_bytes_at_rate);
    stats.rate_history.push(stats.upload_kbps);
    stats.upload_bytes_at_rate = stats.upload_bytes;
    stats.download_bytes_at_rate = stats.download_bytes;
    stats.rate_clock_us = clock_us;

    // A drop is known only some packets before or after the gap it leaves, so the interval that learns of
    // it, the one before and the one after do not count.
    if (capture_drop_events != stats.capture_drop_events_seen) {
        stats.capture_drop_events_seen = capture_drop_events;
        // If interval 4 learns of a drop, the counts of interval 3 are taken back here, 4 and 5
        // are skipped, and 6 counts again.
        stats.udp_lost -= stats.last_counted_lost;
        stats.udp_loss_packets -= stats.last_counted_packets;
        stats.uncounted_intervals = 2;
    }
    if (stats.uncounted_intervals > 0 || stats.gap_excused) {
        if (stats.uncounted_intervals > 0) stats.uncounted_intervals -= 1;
        stats.gap_excused = false;
        // Zeroed so that another drop during the skipped intervals cannot take the same counts
        // back twice.
        stats.last_counted_lost = stats.last_counted_packets = 0;
        stats.loss_unknown = true;
    } else {
        stats.udp_lost += stats.pending_lost;
        stats.udp_loss_packets += stats.pending_loss_packets;
        stats.last_counted_lost = stats.pending_lost;
        stats.last_counted_packets = stats.pending_loss_packets;
        stats.loss_unknown = false;
    }
    // Pending counts are cleared whether they were added or skipped, so nothing leaks into the
    // next interval.
    stats.pending_lost = stats.pending_loss_packets = 0;
}

// Covers all counted intervals, not just the last: 2 lost and 98 received give 2 percent. While
// the latest interval is uncounted, the loss is reported as unknown instead of as an old figure.
std::optional<double> stream_loss_pct(const LiveStreamStats& stats) {
    if (stats.udp_media_kind == UdpMediaKind::undetected || stats.loss_unknown) return std::nullopt;
    const std::uint64_t all = stats.udp_loss_packets + stats.udp_lost;
    return all == 0 ? 0.0 : double(stats.udp_lost) / double(all) * 100;
}

void track_tcp_segment(LiveStreamStats& stats, const CapturedPacket& packet, StreamDirection direction) {
    const std::uint64_t t = packet.timestamp_us;
    const std::uint8_t flags = packet.tcp_flags.value_or(0);
    const std::uint32_t s = packet.tcp_seq.value_or(0);
    const std::uint32_t a = packet.tcp_ack.value_or(0);
    const std::uint32_t n = packet.tcp_payload_len.value_or(0);
    // Data is recorded on the sender's side, while an acknowledgement settles segments sent the
    // opposite way. On each side, outstanding maps end numbers to send times and seen maps start
    // numbers to lengths.
    SegmentSide& mine = direction == StreamDirection::upload ? stats.upload_side : stats.download_side;
    SegmentSide& other = direction == StreamDirection::upload ? stats.download_side : stats.upload_side;

    if ((flags & kSyn) && !(flags & kAck)) {
        stats.pending_syn_us = t;
    } else if ((flags & kSyn) && (flags & kAck)) {
        // Taking the SYN time out lets one handshake give one sample, even if the SYN-ACK is
        // repeated.
        auto p = std::exchange(stats.pending_syn_us, std::nullopt);
        if (p && t >= *p) offer_rtt(stats, double(t - *p) / 1000.0);
    }
    if (flags & kRst) return;
    const bool data = n > 0 && !(flags & (kSyn | kFin));

    if (data) {
        // The end number wraps like the sequence itself: 0xFFFFFF00 plus 0x200 gives 0x100. If
        // that end is still outstanding, the segment was sent again and is marked so.
        const std::uint32_t e = s + n;
        if (mine.outstanding.contains(e)) mine.retransmitted.insert(e);
        mine.outstanding[e] = t;
    }
    if ((flags & kAck) && a != 0 && !other.outstanding.empty()) {
        // The covered segments: end sequence numbers at or serially before a.
        std::vector<std::uint32_t> covered;
        for (const auto& entry : other.outstanding)
            if (!serial_before(a, entry.first)) covered.push_back(entry.first);
        if (!covered.empty()) {
            // One acknowledgement may cover several segments, but only the newest is timed, since
            // older ones may have waited for it. With ends 1000 sent at 0 ms and 2000 at 10 ms, an
            // acknowledgement of 2000 at 50 ms gives 40 ms.
            std::uint32_t newest = covered.front();
            for (auto key : covered)
                if (serial_before(newest, key)) newest = key;
            const std::uint64_t sent_at = other.outstanding[newest];
            for (auto key : covered) {
                other.outstanding.erase(key);
                // A resent segment gives no sample, because the acknowledgement may belong to
                // either copy.
                const bool resent = other.retransmitted.erase(key) > 0;
                if (key == newest && !resent && t >= sent_at) offer_rtt(stats, double(t - sent_at) / 1000.0);
            }
        }
    }
    // An acknowledgement, pure or riding on data, covers the other direction's segments behind it; this
    // direction's own record stays, so a resent segment is still recognised.
    if ((flags & kAck) && a != 0) erase_serially_before(other.seen, a);
    // Bare acknowledgements and SYN or FIN segments end here, so retransmissions are measured
    // against data segments only.
    if (!data) return;

    stats.tcp_data_segments += 1;
    // A start number still on record means a resend, whatever its length.
    if (mine.seen.contains(s))
        stats.tcp_retransmissions += 1;
    else
        mine.seen.emplace(s, n);
    keep_newest(mine.seen, kSeenSegmentLimit, s, [](std::uint32_t) {});
    for (SegmentSide* side : {&stats.upload_side, &stats.download_side}) {
        if (side->outstanding.empty()) continue;
        // The newest key is found serially, because the largest plain number may be the older one
        // after a wrap.
        std::uint32_t latest = side->outstanding.begin()->first;
        for (const auto& entry : side->outstanding)
            if (serial_before(latest, entry.first)) latest = entry.first;
        keep_newest(side->outstanding, kOutstandingLimit, latest,
                    [side](std::uint32_t key) { side->retransmitted.erase(key); });
    }
}

}  // namespace pathlyra::live
