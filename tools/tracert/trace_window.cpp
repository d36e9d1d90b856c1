/*
 * Keeps the state of a trace without touching a socket or a clock: the caller passes in the
 * answers and the time. next_probe marks a slot Waiting, answer makes it Answered, and take_lines
 * makes it Lost once its wait is over, then builds the lines that are ready. waiting_ counts the
 * Waiting slots and helps pace the bursts. Call next_probe until it gives none before asking
 * next_due, which does not report a probe that could go at once.
 */
#include "trace_window.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace pathlyra::tracert {

std::string time_column(std::optional<double> rtt_ms) {
    if (!rtt_ms) return "     *   ";
    if (*rtt_ms < 1.0) return "    <1 ms";
    char text[32];
    // The cast drops the fraction, so 12.9 prints as 12; up to 999999 ms all three forms are nine
    // characters wide, which keeps the columns aligned.
    std::snprintf(text, sizeof text, "%6lld ms", static_cast<long long>(*rtt_ms));
    return text;
}

std::string address_text(in_addr address) {
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "?";
}

// max_hops must be at most 21845, since three probes a hop have to be numbered within 16 bits.
TraceWindow::TraceWindow(std::uint32_t max_hops, std::chrono::milliseconds wait)
    : max_hops_(max_hops),
      wait_(wait),
      slots_(static_cast<std::size_t>(max_hops) * kProbesPerHop),
      end_ttl_(max_hops) {}

// A hop's probes are read in order, as a one-at-a-time trace would have sent them: an unreachable report
// ends the hop, so the probes after it do not count.
bool TraceWindow::settled(std::uint32_t ttl) const {
    // An earlier probe still Waiting keeps the hop open even if a later one was reported
    // unreachable.
    for (int k = 0; k < kProbesPerHop; ++k) {
        const Slot& probe = slot(ttl, k);
        if (probe.state == State::Unsent || probe.state == State::Waiting) return false;
        if (probe.state == State::Answered && probe.kind == ReplyKind::Unreachable) return true;
    }
    return true;
}

std::uint32_t TraceWindow::unsettled_sent_ttls() const {
    std::uint32_t open = 0;
    // With next_k_ at 0, hop next_ttl_ has no probe out yet; at the start this gives 0 and nothing
    // is counted.
    std::uint32_t last = next_k_ > 0 ? next_ttl_ : next_ttl_ - 1;
    for (std::uint32_t ttl = printed_ + 1; ttl <= last; ++ttl) open += !settled(ttl);
    return open;
}

bool TraceWindow::may_open_more() const {
    // Tested first, so a hop past end_ttl_ gets no more probes even when begun.
    if (finished_ || next_ttl_ > end_ttl_) return false;
    // The rest of a hop already begun always goes out.
    return next_k_ > 0 || unsettled_sent_ttls() < kWindowTtls;
}

std::optional<Probe> TraceWindow::next_probe(Clock::time_point now) {
    if (!may_open_more()) return std::nullopt;
    if (waiting_ == 0 || now - burst_start_ >= kBurstPause) {
        burst_start_ = now;
        burst_sent_ = 0;
    }
    if (burst_sent_ >= kBurstProbes) return std::nullopt;
    ++burst_sent_;
    Slot& probe = slot(next_ttl_, next_k_);
    probe.state = State::Waiting;
    probe.sent = now;
    ++waiting_;
    // Sequences start at 1 and run on through the hops: TTL 2 has 4, 5 and 6, and answer gets from
    // 4 back to TTL 2 as (4 - 1) / 3 + 1.
    Probe out{next_ttl_, static_cast<std::uint16_t>((next_ttl_ - 1) * kProbesPerHop + next_k_ + 1)};
    if (++next_k_ == kProbesPerHop) {
        next_k_ = 0;
        ++next_ttl_;
    }
    return out;
}

void TraceWindow::answer(std::uint16_t sequence, ReplyKind kind, in_addr from, Clock::time_point now) {
    if (sequence == 0 || sequence > slots_.size()) return;
    Slot& probe = slots_[sequence - 1u];
    // Also keeps a duplicate answer from lowering waiting_ twice.
    if (probe.state != State::Waiting) return;
    probe.state = State::Answered;
    --waiting_;
    probe.kind = kind;
    probe.from = from;
    probe.rtt_ms = std::chrono::duration<double, std::milli>(now - probe.sent).count();
    // The target or a router that reports it unreachable ends the trace at this hop at the latest.
    if (kind != ReplyKind::TimeExceeded) end_ttl_ = std::min(end_ttl_, (sequence - 1u) / kProbesPerHop + 1);
}

HopLine TraceWindow::line_of(std::uint32_t ttl) const {
    char hop[16];
    std::snprintf(hop, sizeof hop, "%3u", ttl);
    HopLine line{hop};
    std::optional<in_addr> answered_by;
    for (int k = 0; k < kProbesPerHop; ++k) {
        const Slot& probe = slot(ttl, k);
        if (probe.state != State::Answered) {
            line.text += time_column(std::nullopt);
            continue;
        }
        answered_by = probe.from;
        line.reached = line.reached || probe.kind == ReplyKind::Echo;
        // The report replaces the times gathered so far and keeps only the hop number.
        if (probe.kind == ReplyKind::Unreachable) {
            line.text = std::string(hop) + "  " + address_text(probe.from) +
                        "  reports: Destination host unreachable.";
            line.ends = true;
            return line;
        }
        line.text += time_column(probe.rtt_ms);
    }
    line.text += answered_by ? "  " + address_text(*answered_by) : std::string("  Request timed out.");
    line.ends = line.reached;
    return line;
}

std::vector<HopLine> TraceWindow::take_lines(Clock::time_point now) {
    // Expiry goes first, so that a hop whose last open probe has just run out is printed in this
    // same call.
    for (std::uint32_t ttl = printed_ + 1; ttl <= max_hops_; ++ttl)
        for (int k = 0; k < kProbesPerHop; ++k) {
            Slot& probe = slot(ttl, k);
            if (probe.state == State::Waiting && now - probe.sent >= wait_) {
                probe.state = State::Lost;
                --waiting_;
            }
        }
    std::vector<HopLine> lines;
    // A settled hop 3 is held while hop 2 is open, and nothing is printed after a line that ends
    // the trace.
    while (!finished_ && printed_ < max_hops_ && settled(printed_ + 1)) {
        HopLine line = line_of(++printed_);
        reached_ = reached_ || line.reached;
        finished_ = line.ends;
        lines.push_back(std::move(line));
    }
    finished_ = finished_ || printed_ == max_hops_;
    return lines;
}

std::optional<TraceWindow::Clock::time_point> TraceWindow::next_due() const {
    std::optional<Clock::time_point> due;
    for (std::uint32_t ttl = printed_ + 1; ttl <= max_hops_; ++ttl)
        for (int k = 0; k < kProbesPerHop; ++k) {
            const Slot& probe = slot(ttl, k);
            if (probe.state == State::Waiting && (!due || probe.sent + wait_ < *due))
                due = probe.sent + wait_;
        }
    // The pause counts only if the window has room; otherwise the caller would wake with nothing
    // to send.
    if (may_open_more() && burst_sent_ >= kBurstProbes && (!due || burst_start_ + kBurstPause < *due))
        due = burst_start_ + kBurstPause;
    return due;
}

}  // namespace pathlyra::tracert
