#pragma once
// The TTLs of one probe flow in flight at once. Every probe of a flow leaves from the same ports, so that
// routers that balance by flow send them the same way; what tells the TTL of an answered probe is its
// length (the payload grows by one byte per TTL, and every ICMP error quotes the UDP header). TTLs enter
// the window in order, a few milliseconds apart, each sending its probes at the flow's probe gap; a TTL
// settles once every probe is answered or its wait has passed, and hops leave in TTL order as soon as
// they and every TTL before them are settled.
//
// The destination's answer also quotes what the probe had left of its TTL, so any one answer, even to a
// probe sent past it, places the destination at its hop: once placed, no TTL above it is sent any more and
// none is reported, and the answers of the probes sent past it count for that hop. A silent TTL is only
// reported once nothing still out could place the destination at or below it.
//
// Every flow goes the same distance to the destination, give or take the branches of balanced routes: once
// one flow has met it, the others ask only the TTLs up to that hop, and one TTL further for each router
// that answers at or past it (a longer branch). A flow whose own answers there were all rate-limited ends
// with that hop silent rather than walk on.
//
// A destination that answers with a datagram of its own names no TTL: the window then drops what it has
// not reported, waits until every probe out has had its wait, and goes on one TTL at a time, where an
// answer can only be the TTL in hand.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/net/ip_address.hpp"
#include "route/probe_flow.hpp"

namespace pathlyra::route {

inline constexpr std::chrono::milliseconds kTtlPace{10};
inline constexpr std::size_t kMostTtlsOut = 32;

struct ProbeWindowSettings {
    std::uint32_t max_hops = 30;
    std::uint8_t probes = 3;
    std::chrono::milliseconds wait{1960};  // from a TTL's first probe until its answers are no longer heard
    std::chrono::milliseconds probe_gap = kProbeGap;
    std::chrono::milliseconds ttl_pace = kTtlPace;
    std::size_t most_ttls_out = kMostTtlsOut;
};

class ProbeWindow {
  public:
    ProbeWindow(const ProbeWindowSettings& settings, IpAddress destination);

    // The TTL whose next probe is due at `now`, if any; `sent` records it once it has left.
    std::optional<std::uint32_t> due(Instant now) const;
    void sent(std::uint32_t ttl, Instant at);

    void heard_router(std::uint32_t ttl, const IpAddress& responder, Instant at);
    // The destination answered a probe sent with `ttl`; `quoted_ttl`, what that probe had left of its TTL
    // there, places it (without it, at `ttl`).
    void heard_destination(std::uint32_t ttl, Instant at,
                           std::optional<std::uint8_t> quoted_ttl = std::nullopt);
    // An answer of the destination that does not say which probe it answers.
    void heard_destination_unnamed(Instant at);
    // Another flow of the run met the destination at `ttl`: probing past it would only ask the destination,
    // whose answers may be limited, for answers this flow no longer needs.
    void heard_destination_elsewhere(std::uint32_t ttl) {
        nearest_elsewhere_ = std::min(nearest_elsewhere_, ttl);
    }
    // The hop this flow's own answers placed the destination at.
    std::optional<std::uint32_t> destination_hop() const { return destination_hop_; }
    // The highest TTL this flow asks at present.
    std::uint32_t reach() const;

    // The hops settled by `now` that can be reported, in TTL order (pathId, srcPort left empty).
    std::vector<ProbeFlowHop> settle(Instant now);
    bool finished() const { return finished_; }
    bool one_at_a_time() const { return one_at_a_time_; }
    // The first moment after `now` when something may be next to do: a probe to send or a wait to end.
    std::optional<Instant> next_deadline(Instant now) const;

  private:
    struct Slot {
        HopObservation seen;
        bool settled = false;
    };
    bool answered_all(std::uint32_t ttl, const Slot& slot) const;
    Instant slot_end(const Slot& slot) const { return slot.seen.sends.front() + settings_.wait; }
    bool out(const Slot& slot) const { return !slot.settled && !slot.seen.sends.empty(); }
    // The destination's round-trips at `hop`: of its own probes and of those sent past it, by arrival.
    std::vector<double> destination_rtts(std::uint32_t hop) const;
    // A silent `ttl` is final once the destination or a router was heard past it, or nothing is still out
    // above it that could place the destination there.
    bool silence_final(std::uint32_t ttl) const;

    ProbeWindowSettings settings_;
    IpAddress destination_;
    std::map<std::uint32_t, Slot> slots_;  // entered and not yet reported
    std::uint32_t entered_ = 0;            // the highest TTL that has sent a probe
    std::uint32_t reported_ = 0;           // the highest TTL reported
    std::optional<std::uint32_t> destination_hop_;
    std::uint32_t highest_router_ = 0;  // the highest TTL a router answered
    std::uint32_t nearest_elsewhere_ = 255;
    std::optional<Instant> last_entry_;
    std::optional<Instant> quiet_until_;  // after falling back, until the probes out have had their wait
    bool one_at_a_time_ = false;
    bool finished_ = false;
};

}  // namespace pathlyra::route
