/*
 * Sends one flow's UDP probes and turns what comes back into one result per TTL. probe_flow waits
 * its turn, binds the source port, then loops: ProbeWindow names the TTL that is due, the probe
 * goes out, hear_answers files the replies under their TTLs, and the hops the window settles are
 * labelled, emitted and returned. The window in turn calls condense_hop, collect_probe_rtts and
 * answering_hop from here. The payload length carries the TTL, so probe_payload and
 * probe_ttl_of_udp_length must stay exact inverses. Flows share the nearest destination hop
 * through an atomic that is only ever lowered here.
 */
#include "route/probe_flow.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <variant>

#include "core/json/json.hpp"
#include "core/rounding.hpp"
#include "platform/udp_socket.hpp"
#include "route/probe_events.hpp"
#include "route/probe_window.hpp"

namespace pathlyra::route {

namespace {

// Base and span together end at 40000 + 25535 = 65535, the highest port, so the sum always fits 16
// bits.
constexpr std::uint32_t kPortBase = 40000;
constexpr std::uint32_t kPortSpan = 25536;
// The longest sleep on the socket in one pass. Sniffer answers come by channel and do not wake
// that sleep, so this bounds how late they are noticed.
constexpr std::chrono::milliseconds kReceiveSlice{5};

double millis(std::chrono::steady_clock::duration duration) {
    if (duration <= std::chrono::steady_clock::duration::zero()) return 0;
    return std::chrono::duration<double, std::milli>(duration).count();
}

// `probes` must not be 0; condense_hop raises it to at least 1. The clamp covers more answers than
// probes: 3 probes with 4 answers would give -33.3 and become 0.
double rounded_loss(std::size_t probes, std::size_t answered) {
    double loss =
        (static_cast<double>(probes) - static_cast<double>(answered)) / static_cast<double>(probes) * 100.0;
    return round2(std::clamp(loss, 0.0, 100.0));
}

double mean(const auto& values, auto project) {
    double sum = 0;
    for (const auto& value : values) sum += project(value);
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

void emit_hop(EventBus* events, const ProbeFlowHop& hop,
              const std::optional<std::string>& error = std::nullopt) {
    if (!events) return;
    emit_route_probe(*events, RouteProbeTopologyEvent{.error = error,
                                                      .hop = hop.hop,
                                                      .ip = hop.ip,
                                                      .lossPct = hop.lossPct,
                                                      .pathId = hop.pathId,
                                                      .rttMs = hop.rttMs,
                                                      .srcPort = hop.srcPort,
                                                      .status = hop.status});
}

// A flow without a run can't be cancelled.
bool cancelled(const ProbeFlowInputs& inputs) {
    return inputs.run && !inputs.run->current();
}

// Lowers the shared hop to `ttl` and never raises it. A failed exchange reloads `known`, so if
// another flow stores 7 while this one tries 9, the loop sees 9 < 7 fail and leaves the 7 alone.
void share_destination(const ProbeFlowInputs& inputs, std::uint32_t ttl) {
    if (!inputs.nearest_destination) return;
    std::uint32_t known = inputs.nearest_destination->load();
    while (ttl < known && !inputs.nearest_destination->compare_exchange_weak(known, ttl)) {
    }
}

// Every answer waiting on the sniffer's channel and on the flow's socket, each given to the TTL it names.
// False once the channel has closed.
bool hear_answers(platform::UdpSocket& socket, const ProbeFlowInputs& inputs,
                  IcmpReplyChannel::Receiver& replies, ProbeWindow& window) {
    // A closed channel ends the first loop but not the function: the socket is still drained
    // before false is returned. Lagged only means messages were missed, so reading goes on.
    bool open = true;
    for (;;) {
        auto got = replies.try_receive();
        if (auto* event = std::get_if<IcmpReplyEvent>(&got)) {
            // The quoted ports tell whose probe was answered; answers to another flow's source
            // port are passed over.
            if (event->quoted_src_port != inputs.src_port || event->quoted_dst_port != inputs.dest_port)
                continue;
            auto ttl = probe_ttl_of_udp_length(event->quoted_udp_length);
            if (!ttl) continue;
            // Type 3 code 3 is port unreachable, which marks the destination. Any other type or
            // code is credited to its responder as a router.
            if (event->type == 3 && event->code == 3) {
                window.heard_destination(*ttl, event->arrival, event->quoted_ttl);
            } else {
                window.heard_router(*ttl, event->responder, event->arrival);
            }
            continue;
        }
        if (std::holds_alternative<IcmpReplyChannel::Closed>(got)) open = false;
        if (!std::holds_alternative<IcmpReplyChannel::Lagged>(got)) break;
    }
    std::array<std::uint8_t, 2048> buffer{};
    while (auto datagram = socket.try_receive(buffer)) {
        if (datagram->from != inputs.destination || datagram->from_port != inputs.dest_port) continue;
        // A destination that echoes the probe names its TTL by the length; any other answer does not.
        const auto now = std::chrono::steady_clock::now();
        // The socket reports the payload size only, so the UDP header is added back: a 12-byte
        // echo gives length 20, hence TTL 5. The length alone could match by chance, so the head
        // must match as well.
        auto ttl = probe_ttl_of_udp_length(datagram->size + kUdpHeaderBytes);
        const bool echoed = ttl && datagram->size >= kProbeHeadBytes &&
                            std::equal(buffer.begin(), buffer.begin() + kProbeHeadBytes,
                                       build_probe_payload(inputs.src_port).begin());
        if (echoed) {
            window.heard_destination(*ttl, now);
        } else {
            // This makes the window drop what it has not reported and go on one TTL at a time, so
            // it must not be reached for a proper echo.
            window.heard_destination_unnamed(now);
        }
    }
    if (auto hop = window.destination_hop()) share_destination(inputs, *hop);
    return open;
}

}  // namespace

std::vector<std::uint16_t> pick_source_ports(std::size_t count, std::uint64_t seed) {
    // The upper bound matters: asking for more distinct ports than the span holds would keep the
    // loop below running for good.
    std::size_t n = std::clamp<std::size_t>(count, 1, kPortSpan);
    std::vector<std::uint16_t> ports;
    std::vector<bool> taken(kPortSpan, false);
    std::uint64_t s = seed;
    while (ports.size() < n) {
        // The state advances on every draw, also after a port already taken, so a repeat leads to
        // a new candidate. The same seed and count give the same ports in the same order.
        s += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z = z ^ (z >> 31);
        std::uint32_t offset = static_cast<std::uint32_t>(z) % kPortSpan;
        if (taken[offset]) continue;
        taken[offset] = true;
        ports.push_back(static_cast<std::uint16_t>(kPortBase + offset));
    }
    return ports;
}

std::vector<std::uint16_t> pick_source_ports(std::size_t count) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count; a fixed seed stands in for it.
    std::uint64_t seed =
        since.count() < 0
            ? 0xCAFEBABEDEADBEEFull
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return pick_source_ports(count, seed);
}

std::vector<std::uint8_t> probe_payload(std::uint16_t src_port, std::uint32_t ttl) {
    const auto head = build_probe_payload(src_port);
    std::vector<std::uint8_t> payload(head.begin(), head.end());
    // TTL 1 gives 8 bytes, TTL 5 gives 12 and TTL 255 gives 262. A TTL outside 1 … 255 is clamped,
    // so its length names the nearest valid TTL.
    payload.resize(kProbeHeadBytes + std::clamp<std::uint32_t>(ttl, 1, 255) - 1, 0);
    return payload;
}

std::optional<std::uint32_t> probe_ttl_of_udp_length(std::size_t udp_length) {
    const std::size_t least = kUdpHeaderBytes + kProbeHeadBytes;
    // Lengths 16 … 270 map to TTL 1 … 255. The lower bound is tested first because the unsigned
    // subtraction would wrap below it.
    if (udp_length < least || udp_length - least >= 255) return std::nullopt;
    return static_cast<std::uint32_t>(udp_length - least + 1);
}

std::array<std::uint8_t, 8> build_probe_payload(std::uint16_t src_port) {
    return {'P',
            'L',
            'Y',
            'R',
            static_cast<std::uint8_t>(src_port >> 8),
            static_cast<std::uint8_t>(src_port & 0xff),
            0,
            0};
}

// Pairs by position, not by which probe was answered, and gives one value per reply. With sends at
// 0 and 80 ms and replies at 20, 95 and 130 ms the result is 20, 15 and 50: the third reply is
// measured from the last send.
std::vector<double> collect_probe_rtts(const std::vector<Instant>& replies,
                                       const std::vector<Instant>& sends) {
    std::vector<double> out;
    for (std::size_t k = 0; k < replies.size(); ++k)
        out.push_back(sends.empty() ? 0 : millis(replies[k] - sends[std::min(k, sends.size() - 1)]));
    return out;
}

std::vector<std::pair<IpAddress, double>> collect_router_rtts(
    const std::vector<std::pair<IpAddress, Instant>>& replies, const std::vector<Instant>& sends) {
    std::vector<std::pair<IpAddress, double>> out;
    for (std::size_t k = 0; k < replies.size(); ++k)
        out.emplace_back(
            replies[k].first,
            sends.empty() ? 0 : millis(replies[k].second - sends[std::min(k, sends.size() - 1)]));
    return out;
}

IpAddress most_frequent_responder(const std::vector<std::pair<IpAddress, double>>& replies) {
    std::map<IpAddress, std::size_t> counts;
    IpAddress best = IpAddress::v4(0, 0, 0, 0);
    std::size_t best_count = 0;
    for (const auto& [address, rtt] : replies)
        if (std::size_t count = ++counts[address]; count > best_count) {
            best = address;
            best_count = count;
        }
    return best;
}

std::uint32_t answering_hop(std::uint32_t sent_ttl, std::uint8_t quoted_ttl) {
    if (quoted_ttl == 0 || quoted_ttl > sent_ttl) return sent_ttl;
    // Each router before the destination takes one off the TTL, so a probe sent with 12 that
    // arrives with 4 was answered at hop 9.
    return sent_ttl - quoted_ttl + 1;
}

ProbeFlowHop condense_hop(const HopObservation& observation, std::uint8_t probes,
                          const IpAddress& destination) {
    return condense_hop(collect_probe_rtts(observation.destination_replies, observation.sends), observation,
                        probes, destination);
}

ProbeFlowHop condense_hop(std::vector<double> destination_rtts, const HopObservation& observation,
                          std::uint8_t probes, const IpAddress& destination) {
    const std::size_t p = std::max<std::uint8_t>(probes, 1);
    ProbeFlowHop hop;
    // The destination outranks routers heard at the same TTL. Only the first `p` round-trips
    // count, since probes sent further may add more: with 3 probes and 5 round-trips, the mean
    // takes the first 3 and the loss is 0.
    if (std::size_t k = std::min(p, destination_rtts.size()); k > 0) {
        destination_rtts.resize(k);
        hop.status = "reached";
        hop.ip = destination.text();
        hop.rttMs = round2(mean(destination_rtts, [](double v) { return v; }));
        hop.lossPct = rounded_loss(p, k);
        return hop;
    }
    auto router_rtts = collect_router_rtts(observation.router_replies, observation.sends);
    if (!router_rtts.empty()) {
        hop.status = "ok";
        hop.ip = most_frequent_responder(router_rtts).text();
        hop.rttMs = round2(mean(router_rtts, [](const auto& reply) { return reply.second; }));
        hop.lossPct = rounded_loss(p, router_rtts.size());
        return hop;
    }
    hop.status = "timeout";
    hop.ip = "*";
    hop.rttMs = 0;
    hop.lossPct = 100;
    return hop;
}

std::vector<ProbeFlowHop> probe_flow(const ProbeFlowInputs& inputs, IcmpReplyChannel::Receiver replies) {
    std::vector<ProbeFlowHop> hops;
    // Flow 3 starts 300 ms after flow 0. A run stopped meanwhile is caught at the top of the loop,
    // before any probe leaves.
    if (inputs.index > 0) {
        auto stagger = kFlowStagger * static_cast<std::int64_t>(inputs.index);
        if (inputs.run)
            inputs.run->wait_for(stagger);
        else
            std::this_thread::sleep_for(stagger);
    }
    auto socket = platform::UdpSocket::bind_ipv4(inputs.src_port);
    if (!socket) {
        // The failure shows only in this event, as hop 0; the returned list stays empty.
        ProbeFlowHop failed{inputs.label, inputs.src_port, 0, "*", 0.0, 100.0, "error"};
        emit_hop(inputs.events, failed, std::string(kBindFailedText) + socket.error());
        return hops;
    }
    ProbeWindow window(
        {.max_hops = inputs.max_hops, .probes = inputs.probes, .wait = inputs.hop_wait + kHopGrace},
        inputs.destination);
    // No probe has TTL 0, so the first one always sets the socket's TTL; later ones do so only
    // when it changes.
    std::uint32_t ttl_set = 0;
    while (!window.finished()) {
        // A stop is seen within one receive slice.
        if (cancelled(inputs)) break;
        if (inputs.nearest_destination)
            window.heard_destination_elsewhere(inputs.nearest_destination->load());
        Instant now = std::chrono::steady_clock::now();
        while (auto ttl = window.due(now)) {
            if (*ttl != ttl_set) {
                if (!socket->set_ttl(*ttl)) return hops;
                ttl_set = *ttl;
            }
            const auto payload = probe_payload(inputs.src_port, *ttl);
            // Stamped before it leaves: the sniffer may hear the answer before this thread runs again.
            now = std::chrono::steady_clock::now();
            socket->send_to(inputs.destination, inputs.dest_port, payload);
            // due() changes nothing itself: without this record it would name the same TTL again
            // and the inner loop would not end.
            window.sent(*ttl, now);
        }
        // Leaves before settling, so hops not yet reported are dropped.
        if (!hear_answers(*socket, inputs, replies, window)) break;
        for (ProbeFlowHop& hop : window.settle(std::chrono::steady_clock::now())) {
            hop.pathId = inputs.label;
            hop.srcPort = inputs.src_port;
            // Must come before the move below, which may empty the hop's strings.
            emit_hop(inputs.events, hop);
            hops.push_back(std::move(hop));
        }
        if (window.finished()) break;
        now = std::chrono::steady_clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kReceiveSlice);
        if (auto next = window.next_deadline(now)) wait = std::min(wait, *next - now);
        // Rounded up, because a remainder such as 0.4 ms cut to 0 would make the loop spin until
        // the deadline.
        socket->wait_readable(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
    return hops;
}

}  // namespace pathlyra::route
