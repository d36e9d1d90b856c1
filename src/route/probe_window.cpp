#include "route/probe_window.hpp"

#include <algorithm>

namespace pathlyra::route {

ProbeWindow::ProbeWindow(const ProbeWindowSettings& settings, IpAddress destination)
    : settings_(settings), destination_(std::move(destination)) {
    settings_.max_hops = std::clamp<std::uint32_t>(settings_.max_hops, 1, 255);
    settings_.probes = std::max<std::uint8_t>(settings_.probes, 1);
    settings_.most_ttls_out = std::max<std::size_t>(settings_.most_ttls_out, 1);
}

std::uint32_t ProbeWindow::reach() const {
    if (destination_hop_) return *destination_hop_;
    // Up to where another flow met the destination, and on while routers answer there.
    return std::min(settings_.max_hops, std::max(nearest_elsewhere_, highest_router_ + 1));
}

std::vector<double> ProbeWindow::destination_rtts(std::uint32_t hop) const {
    std::vector<std::pair<Instant, double>> heard;
    for (auto slot = slots_.lower_bound(hop); slot != slots_.end(); ++slot) {
        const HopObservation& seen = slot->second.seen;
        auto rtts = collect_probe_rtts(seen.destination_replies, seen.sends);
        for (std::size_t i = 0; i < rtts.size(); ++i)
            heard.emplace_back(seen.destination_replies[i], rtts[i]);
    }
    std::ranges::stable_sort(heard, {}, &std::pair<Instant, double>::first);
    std::vector<double> out;
    for (const auto& [at, rtt] : heard) out.push_back(rtt);
    return out;
}

bool ProbeWindow::answered_all(std::uint32_t ttl, const Slot& slot) const {
    const std::size_t destination =
        ttl == destination_hop_ ? destination_rtts(ttl).size() : slot.seen.destination_replies.size();
    return destination + slot.seen.router_replies.size() >= settings_.probes;
}

bool ProbeWindow::silence_final(std::uint32_t ttl) const {
    if (destination_hop_ > ttl || highest_router_ > ttl) return true;
    return std::ranges::none_of(slots_,
                                [&](const auto& entry) { return entry.first > ttl && out(entry.second); });
}

std::optional<std::uint32_t> ProbeWindow::due(Instant now) const {
    if (finished_ || (quiet_until_ && now < *quiet_until_)) return std::nullopt;
    const std::uint32_t limit = reach();
    // The next probe of a TTL already out, lowest TTL first.
    for (const auto& [ttl, slot] : slots_) {
        if (ttl > limit) break;
        const auto& sends = slot.seen.sends;
        if (slot.settled || sends.empty() || sends.size() >= settings_.probes) continue;
        if (now >= sends.back() + settings_.probe_gap) return ttl;
    }
    // A new TTL, paced, while the window has room.
    const std::uint32_t next = entered_ + 1;
    const std::size_t in_flight = entered_ - reported_;
    const std::size_t room = one_at_a_time_ ? 1 : settings_.most_ttls_out;
    if (next > limit || in_flight >= room) return std::nullopt;
    if (last_entry_ && now < *last_entry_ + settings_.ttl_pace) return std::nullopt;
    return next;
}

void ProbeWindow::sent(std::uint32_t ttl, Instant at) {
    if (ttl == entered_ + 1) {
        entered_ = ttl;
        last_entry_ = at;
    }
    auto slot = slots_.find(ttl);
    if (slot == slots_.end()) slot = slots_.emplace(ttl, Slot{}).first;
    slot->second.seen.sends.push_back(at);
}

void ProbeWindow::heard_router(std::uint32_t ttl, const IpAddress& responder, Instant at) {
    auto slot = slots_.find(ttl);
    if (slot == slots_.end() || slot->second.settled || slot->second.seen.sends.empty()) return;
    slot->second.seen.router_replies.emplace_back(responder, at);
    // A time-exceeded is where the TTL ran out, whatever the header it quotes says (inside a tunnel that
    // is the TTL at the tunnel's entry).
    highest_router_ = std::max(highest_router_, ttl);
}

void ProbeWindow::heard_destination(std::uint32_t ttl, Instant at, std::optional<std::uint8_t> quoted_ttl) {
    auto slot = slots_.find(ttl);
    if (slot == slots_.end() || slot->second.settled || slot->second.seen.sends.empty()) return;
    const std::uint32_t hop = quoted_ttl ? answering_hop(ttl, *quoted_ttl) : ttl;
    // A hop already reported cannot be taken back.
    if (hop <= reported_) return;
    slot->second.seen.destination_replies.push_back(at);
    destination_hop_ = std::min(destination_hop_.value_or(hop), hop);
}

void ProbeWindow::heard_destination_unnamed(Instant at) {
    if (one_at_a_time_) {
        // Only the TTL in hand has probes out.
        heard_destination(entered_, at);
        return;
    }
    // Nothing out can be told apart any more: start again after the last TTL reported, once every probe
    // out has had its whole wait, so that no late answer is taken for a later probe.
    std::optional<Instant> quiet;
    for (const auto& [ttl, slot] : slots_)
        if (!slot.seen.sends.empty()) quiet = std::max(quiet.value_or(slot_end(slot)), slot_end(slot));
    slots_.clear();
    entered_ = reported_;
    destination_hop_.reset();
    last_entry_.reset();
    quiet_until_ = quiet;
    one_at_a_time_ = true;
}

std::vector<ProbeFlowHop> ProbeWindow::settle(Instant now) {
    std::vector<ProbeFlowHop> ready;
    const std::uint32_t limit = reach();
    for (auto& [ttl, slot] : slots_) {
        if (!out(slot)) continue;
        // A TTL past the reach sends no more probes: it has had what it gets.
        if (slot.seen.sends.size() < settings_.probes && ttl <= limit) continue;
        if (answered_all(ttl, slot) || now >= slot_end(slot)) slot.settled = true;
    }
    while (!finished_) {
        const std::uint32_t ttl = reported_ + 1;
        auto slot = slots_.find(ttl);
        if (slot == slots_.end() || !slot->second.settled) break;
        ProbeFlowHop hop =
            ttl == destination_hop_
                ? condense_hop(destination_rtts(ttl), slot->second.seen, settings_.probes, destination_)
                : condense_hop(slot->second.seen, settings_.probes, destination_);
        if (hop.status == "timeout" && !silence_final(ttl)) break;
        hop.hop = ttl;
        reported_ = ttl;
        slots_.erase(slot);
        finished_ = hop.status == "reached" || reported_ >= settings_.max_hops;
        ready.push_back(std::move(hop));
    }
    // Up to where the destination is known from elsewhere, with nothing out that could still move it on.
    if (!finished_ && !destination_hop_ && reported_ >= reach() &&
        std::ranges::none_of(slots_, [&](const auto& entry) { return out(entry.second); }))
        finished_ = true;
    if (finished_) slots_.clear();
    return ready;
}

std::optional<Instant> ProbeWindow::next_deadline(Instant now) const {
    if (finished_) return std::nullopt;
    std::optional<Instant> next;
    auto consider = [&](Instant at) {
        if (at > now) next = std::min(next.value_or(at), at);
    };
    if (quiet_until_) consider(*quiet_until_);
    const std::uint32_t limit = reach();
    for (const auto& [ttl, slot] : slots_) {
        if (!out(slot)) continue;
        if (slot.seen.sends.size() < settings_.probes && ttl <= limit)
            consider(slot.seen.sends.back() + settings_.probe_gap);
        else
            consider(slot_end(slot));
    }
    if (last_entry_) consider(*last_entry_ + settings_.ttl_pace);
    return next;
}

}  // namespace pathlyra::route
