#pragma once
// Streams of live capture, each one remote end (address and port) seen from this host: the attribution
// of packets, the byte counters and rates, UDP timing and sequence loss, TCP segments and round trips.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/net/ip_address.hpp"
#include "live/captured_packet.hpp"

namespace pathlyra::live {

struct LiveStreamKey {
    IpAddress remote_ip;
    std::uint16_t remote_port = 0;
    bool operator==(const LiveStreamKey&) const = default;
};
struct LiveStreamKeyHash {
    std::size_t operator()(const LiveStreamKey& key) const noexcept {
        return std::hash<IpAddress>{}(key.remote_ip) * 31 + key.remote_port;
    }
};

enum class StreamDirection { upload, download };

// Capture times within which the capture itself lost packets: from the newest packet counted when the loss
// was learnt to the wall time then (the lost ones came after the first and before the second). The last few.
struct DropWindow {
    std::uint64_t from_us = 0;
    std::uint64_t to_us = 0;
};
struct DropWindows {
    static constexpr std::size_t kKept = 16;
    std::deque<DropWindow> recent;
    void add(DropWindow window) {
        if (recent.size() == kKept) recent.pop_front();
        recent.push_back(window);
    }
    // Whether packets missing between capture times `after` and `before` may be the capture's own loss.
    bool overlap(std::uint64_t after, std::uint64_t before) const {
        for (const auto& window : recent)
            if (after < window.to_us && before > window.from_us) return true;
        return false;
    }
};
enum class UdpMediaKind { undetected, srt, rtp };

// The last 30 values, oldest first.
class BoundedHistory {
  public:
    static constexpr std::size_t kCapacity = 30;
    void push(double value) {
        if (values_.size() == kCapacity) values_.pop_front();
        values_.push_back(value);
    }
    const std::deque<double>& values() const { return values_; }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }

  private:
    std::deque<double> values_;
};

// The TCP segments of one direction of a stream.
struct SegmentSide {
    std::map<std::uint32_t, std::uint32_t> seen;         // sequence number -> payload length
    std::map<std::uint32_t, std::uint64_t> outstanding;  // end sequence number -> capture time (µs)
    std::set<std::uint32_t> retransmitted;               // end sequence numbers sent twice while outstanding
};

struct LiveStreamStats {
    IpAddress remote_ip;
    std::uint16_t remote_port = 0;
    std::string protocol;
    std::optional<std::string> domain;
    std::optional<std::string> process_name;
    std::chrono::steady_clock::time_point created_at;
    // Capture time (µs) up to which the rates were last computed: the stream's first packet at first, so the
    // first rate covers exactly the bytes counted since.
    std::uint64_t rate_clock_us = 0;
    std::uint64_t first_packet_us = 0;
    std::uint64_t last_packet_us = 0;
    std::uint64_t download_bytes = 0;
    std::uint64_t upload_bytes = 0;
    std::uint64_t download_bytes_at_rate = 0;
    std::uint64_t upload_bytes_at_rate = 0;
    double upload_kbps = 0;
    double download_kbps = 0;
    BoundedHistory rate_history;
    std::uint64_t udp_packets = 0;
    std::optional<std::uint64_t> last_udp_packet_us;
    std::optional<double> last_udp_interval_ms;
    BoundedHistory udp_interval_history;
    double udp_jitter_ms = 0;
    UdpMediaKind udp_media_kind = UdpMediaKind::undetected;
    std::uint16_t next_rtp_seq = 0;
    std::uint32_t next_srt_seq = 0;
    // Sequence loss of the polled intervals that count: gaps and packets of the interval in progress wait in
    // the pending pair; an interval in which the capture itself dropped packets never counts.
    std::uint64_t udp_lost = 0;
    std::uint64_t udp_loss_packets = 0;
    std::uint64_t pending_lost = 0;
    std::uint64_t pending_loss_packets = 0;
    std::uint64_t last_counted_lost = 0;
    std::uint64_t last_counted_packets = 0;
    std::uint64_t capture_drop_events_seen = 0;
    int uncounted_intervals = 0;  // still to pass with loss unknown
    bool gap_excused = false;     // this interval holds a gap that may be the capture's own loss
    bool loss_unknown = false;    // the last interval passed without a loss figure
    std::uint64_t tcp_data_segments = 0;
    std::uint64_t tcp_retransmissions = 0;
    SegmentSide upload_side;
    SegmentSide download_side;
    std::optional<std::uint64_t> pending_syn_us;
    std::optional<double> last_rtt_ms;
    BoundedHistory rtt_history;
    double rtt_jitter_ms = 0;
};

struct Attribution {
    IpAddress remote_ip;
    std::uint16_t remote_port = 0;
    StreamDirection direction = StreamDirection::upload;
};

// Which end of the packet is the remote one. With something tracked: a tracked end facing an untracked one;
// else the end that is not this host's facing one that is, and none when both or neither are. With nothing
// tracked: the source of a packet into this host, else the destination. `tracked` and `local` are small
// lists (linear search).
std::optional<Attribution> match_packet_direction(const CapturedPacket& packet,
                                                  const std::vector<IpAddress>& tracked,
                                                  const std::vector<IpAddress>& local);
std::string protocol_label_for(bool is_tcp, std::uint16_t remote_port);
LiveStreamStats create_live_stream(std::optional<std::string> domain, IpAddress remote_ip,
                                   std::uint16_t remote_port, std::string protocol,
                                   std::chrono::steady_clock::time_point now);
// `drops`: when the capture lost packets of its own; a sequence gap across one of them is not counted.
void update_stream_with_packet(LiveStreamStats& stats, const CapturedPacket& packet,
                               StreamDirection direction, const DropWindows* drops = nullptr);
// Closes the stream's interval at capture time `clock_us` when it spans at least 0.1 s: the rates over it,
// and its sequence loss counted unless `capture_drop_events` moved since the stream last looked.
void update_stream_rate(LiveStreamStats& stats, std::uint64_t clock_us,
                        std::uint64_t capture_drop_events = 0);
// The loss of the counted intervals in percent; none before a media kind is recognised and for an interval
// whose packets the capture may have dropped itself.
std::optional<double> stream_loss_pct(const LiveStreamStats& stats);

// TCP: handshake and acknowledgement round trips, data segments and retransmissions. Sequence numbers
// compare as serial numbers (RFC 1982), so a connection that wraps past 2^32 keeps its measures.
void track_tcp_segment(LiveStreamStats& stats, const CapturedPacket& packet, StreamDirection direction);

inline constexpr std::size_t kSeenSegmentLimit = 10000;
inline constexpr std::size_t kOutstandingLimit = 256;

// a is before b in serial-number order.
inline bool serial_before(std::uint32_t a, std::uint32_t b) {
    return a != b && static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace pathlyra::live
