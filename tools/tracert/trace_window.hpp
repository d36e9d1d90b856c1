#pragma once
// Which echo request the trace tool sends next and which hop lines it can print, apart from the socket:
// the probes of up to kWindowTtls TTLs are out at once, each lost after the full wait from its own send,
// and a hop's line is printed once it and every hop before it are settled, in hop order.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pathlyra::tracert {

inline constexpr int kProbesPerHop = 3;
// TTLs whose probes may be out and unsettled at once.
inline constexpr std::uint32_t kWindowTtls = 16;
// Probes sent at once: a router answers about six in a burst before its rate limit holds it back. The
// next burst goes when every probe sent is settled or after a pause, so that the answers of the target (or
// of a router that reports it unreachable), which come for every TTL past its own, stop the opening of
// further TTLs before it is asked past its burst.
inline constexpr int kBurstProbes = 6;
inline constexpr std::chrono::milliseconds kBurstPause{10};

enum class ReplyKind { Echo, TimeExceeded, Unreachable };

struct Probe {
    std::uint32_t ttl;
    std::uint16_t sequence;
};

// One hop's console line and what it means for the trace.
struct HopLine {
    std::string text;
    bool reached = false;  // the target answered at this hop
    bool ends = false;     // no hop after it is printed
};

class TraceWindow {
  public:
    using Clock = std::chrono::steady_clock;

    TraceWindow(std::uint32_t max_hops, std::chrono::milliseconds wait);

    // The probe to send now, counted as sent at `now`, or none while the window or the pacing holds the
    // next one back or nothing is left to send. A probe whose send fails is simply left unanswered.
    std::optional<Probe> next_probe(Clock::time_point now);
    // An answer to the probe with `sequence`; ignored for an unknown, settled or already answered probe.
    void answer(std::uint16_t sequence, ReplyKind kind, in_addr from, Clock::time_point now);
    // Settles the probes whose wait has passed by `now` and hands over the lines that can be printed now.
    std::vector<HopLine> take_lines(Clock::time_point now);
    // When something is next due: a probe's wait ends or the pacing lets the next probe go.
    std::optional<Clock::time_point> next_due() const;

    bool finished() const { return finished_; }
    bool reached() const { return reached_; }

  private:
    enum class State { Unsent, Waiting, Answered, Lost };
    struct Slot {
        State state = State::Unsent;
        Clock::time_point sent{};
        ReplyKind kind = ReplyKind::TimeExceeded;
        in_addr from{};
        double rtt_ms = 0;
    };

    Slot& slot(std::uint32_t ttl, int k) { return slots_[(ttl - 1) * kProbesPerHop + k]; }
    const Slot& slot(std::uint32_t ttl, int k) const { return slots_[(ttl - 1) * kProbesPerHop + k]; }
    bool settled(std::uint32_t ttl) const;
    std::uint32_t unsettled_sent_ttls() const;
    bool may_open_more() const;
    HopLine line_of(std::uint32_t ttl) const;

    std::uint32_t max_hops_;
    std::chrono::milliseconds wait_;
    std::vector<Slot> slots_;
    std::uint32_t next_ttl_ = 1;  // the TTL of the next probe to send
    int next_k_ = 0;              // and its place within its hop
    std::uint32_t printed_ = 0;   // hops printed so far, in order
    std::uint32_t end_ttl_;       // the lowest TTL answered by the target or an unreachable report
    Clock::time_point burst_start_{};
    int burst_sent_ = 0;
    int waiting_ = 0;  // probes sent and neither answered nor lost
    bool finished_ = false;
    bool reached_ = false;
};

// The column of one probe: its round-trip time, or "*" when it was lost.
std::string time_column(std::optional<double> rtt_ms);
std::string address_text(in_addr address);

}  // namespace pathlyra::tracert
