#pragma once
// One flow of a route probe: UDP probes from one source port with a rising TTL, many TTLs out at once (see
// probe_window.hpp), the answers gathered from the sniffer's channel (routers and the destination's
// port-unreachable) and from the flow's own socket (a destination that answers), one hop result per TTL in
// TTL order, each reported as a "topology" event.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/event_bus.hpp"
#include "core/json/record.hpp"
#include "core/net/ip_address.hpp"
#include "core/run_slot.hpp"
#include "route/icmp_sniffer.hpp"

namespace pathlyra::route {

inline constexpr std::string_view kRouteProbeEvent = "route_probe";
inline constexpr std::string_view kBindFailedText = "端口绑定失败: ";
inline constexpr std::chrono::milliseconds kProbeGap{80};
inline constexpr std::chrono::milliseconds kFlowStagger{100};
inline constexpr std::chrono::milliseconds kHopGrace{600};

struct ProbeFlowHop {
    std::string pathId;
    std::uint16_t srcPort = 0;
    std::uint32_t hop = 0;
    std::string ip;
    double rttMs = 0;
    double lossPct = 0;
    std::string status;  // "reached", "ok" or "timeout"
};

constexpr auto json_record(std::type_identity<ProbeFlowHop>) {
    using namespace pathlyra::json;
    using H = ProbeFlowHop;
    return record<H>("ProbeFlowHop", field("pathId", &H::pathId), field("srcPort", &H::srcPort),
                     field("hop", &H::hop), field("ip", &H::ip), field("rttMs", &H::rttMs),
                     field("lossPct", &H::lossPct), field("status", &H::status));
}

using Instant = std::chrono::steady_clock::time_point;

// What one TTL produced.
struct HopObservation {
    std::vector<Instant> sends;
    std::vector<Instant> destination_replies;
    std::vector<std::pair<IpAddress, Instant>> router_replies;
};

// Distinct ports in 40000 … 65535, drawn with SplitMix64 from `seed`; a count of 0 gives one port.
std::vector<std::uint16_t> pick_source_ports(std::size_t count, std::uint64_t seed);
// The same, seeded from the wall clock in nanoseconds.
std::vector<std::uint16_t> pick_source_ports(std::size_t count);

inline constexpr std::size_t kUdpHeaderBytes = 8;
inline constexpr std::size_t kProbeHeadBytes = 8;

// "PLYR", the source port big-endian, two zero bytes.
std::array<std::uint8_t, 8> build_probe_payload(std::uint16_t src_port);
// The payload of a probe sent with `ttl` (1 … 255): the head above, then a zero byte for every TTL past
// the first, so that the UDP length every ICMP error quotes tells which TTL was answered.
std::vector<std::uint8_t> probe_payload(std::uint16_t src_port, std::uint32_t ttl);
std::optional<std::uint32_t> probe_ttl_of_udp_length(std::size_t udp_length);

// The k-th reply against send instant min(k, S - 1), in milliseconds, 0 for a reply before its send.
std::vector<double> collect_probe_rtts(const std::vector<Instant>& replies,
                                       const std::vector<Instant>& sends);
std::vector<std::pair<IpAddress, double>> collect_router_rtts(
    const std::vector<std::pair<IpAddress, Instant>>& replies, const std::vector<Instant>& sends);
IpAddress most_frequent_responder(const std::vector<std::pair<IpAddress, double>>& replies);

// The hop of one TTL (ip, rttMs, lossPct and status; the caller names path, port and hop).
ProbeFlowHop condense_hop(const HopObservation& observation, std::uint8_t probes,
                          const IpAddress& destination);
// The same with the destination's round-trips given, in arrival order: those of the TTL's own probes and
// of any probe sent further that the destination answered from this hop. Routers come from `observation`.
ProbeFlowHop condense_hop(std::vector<double> destination_rtts, const HopObservation& observation,
                          std::uint8_t probes, const IpAddress& destination);

// The hop of the destination that answered a probe sent with `sent_ttl`, by what the probe had left of its
// TTL there (every ICMP error quotes the probe's IP header as it arrived): an answer to a probe sent past
// the destination places it all the same. A quoted TTL of 0 or above the sent one (a node that rewrites
// it) says nothing: the hop is then the sent TTL.
std::uint32_t answering_hop(std::uint32_t sent_ttl, std::uint8_t quoted_ttl);

struct ProbeFlowInputs {
    EventBus* events = nullptr;
    std::string label;  // "P-1" …
    std::size_t index = 0;
    std::uint16_t src_port = 0;
    IpAddress destination;
    std::uint16_t dest_port = 0;
    std::uint32_t max_hops = 30;
    std::uint8_t probes = 3;
    std::chrono::milliseconds hop_wait{1360};
    std::shared_ptr<const RunSlot::Run> run;  // the flow is cancelled once it is no longer current
    // The lowest TTL at which any flow of the run met the destination, 255 until one has.
    std::shared_ptr<std::atomic<std::uint32_t>> nearest_destination;
};

// The hops in TTL order; empty when the port cannot be bound. Ends early when the run stops or the
// sniffer's channel closes.
std::vector<ProbeFlowHop> probe_flow(const ProbeFlowInputs& inputs, IcmpReplyChannel::Receiver replies);

}  // namespace pathlyra::route
