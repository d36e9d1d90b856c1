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
#include "live/packet_queue.hpp"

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
    std::chrono::steady_clock::time_point last_rate_at;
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
    std::uint64_t udp_lost = 0;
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

// Which end of the packet is the remote one. `tracked` and `local` are small lists (linear search).
std::optional<Attribution> match_packet_direction(const CapturedPacket& packet, const std::vector<IpAddress>& tracked,
                                                  const std::vector<IpAddress>& local);
std::string protocol_label_for(bool is_tcp, std::uint16_t remote_port);
LiveStreamStats create_live_stream(std::optional<std::string> domain, IpAddress remote_ip, std::uint16_t remote_port,
                                   std::string protocol, std::chrono::steady_clock::time_point now);
void update_stream_with_packet(LiveStreamStats& stats, const CapturedPacket& packet, StreamDirection direction);
void update_stream_rate(LiveStreamStats& stats, std::chrono::steady_clock::time_point now);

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
