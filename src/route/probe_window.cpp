#include "route/probe_window.hpp"

#include <algorithm>

namespace pathlyra::route {

ProbeWindow::ProbeWindow(const ProbeWindowSettings& settings, IpAddress destination)
    : settings_(settings), destination_(std::move(destination)) {
    settings_.max_hops = std::clamp<std::uint32_t>(settings_.max_hops, 1, 255);
    settings_.probes = std::max<std::uint8_t>(settings_.probes, 1);
    settings_.most_ttls_out = std::max<std::size_t>(settings_.most_ttls_out, 1);
    bound_ = settings_.max_hops;
}

bool ProbeWindow::answered_all(const Slot& slot) const {
    return slot.seen.destination_replies.size() + slot.seen.router_replies.size() >= settings_.probes;
}

std::optional<std::uint32_t> ProbeWindow::due(Instant now) const {
    if (finished_ || (quiet_until_ && now < *quiet_until_)) return std::nullopt;
    // The next probe of a TTL already out, lowest TTL first.
    for (const auto& [ttl, slot] : slots_) {
        if (ttl > bound_) break;
        const auto& sends = slot.seen.sends;
        if (slot.settled || sends.empty() || sends.size() >= settings_.probes) continue;
        if (now >= sends.back() + settings_.probe_gap) return ttl;
    }
    // A new TTL, paced, while the window has room.
    const std::uint32_t next = entered_ + 1;
    const std::size_t out = entered_ - reported_;
    const bool far = nearest_elsewhere_ < 255 && next > nearest_elsewhere_;
    const std::size_t room = one_at_a_time_ || far ? 1 : settings_.most_ttls_out;
    if (next > bound_ || out >= room) return std::nullopt;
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
}

void ProbeWindow::heard_destination(std::uint32_t ttl, Instant at) {
    auto slot = slots_.find(ttl);
    if (slot == slots_.end() || slot->second.settled || slot->second.seen.sends.empty()) return;
    slot->second.seen.destination_replies.push_back(at);
    bound_ = std::min(bound_, ttl);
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
    bound_ = settings_.max_hops;
    last_entry_.reset();
    quiet_until_ = quiet;
    one_at_a_time_ = true;
}

std::vector<ProbeFlowHop> ProbeWindow::settle(Instant now) {
    std::vector<ProbeFlowHop> ready;
    for (auto& [ttl, slot] : slots_) {
        if (slot.settled || slot.seen.sends.size() < settings_.probes) continue;
        if (answered_all(slot) || now >= slot_end(slot)) slot.settled = true;
    }
    while (!finished_) {
        auto slot = slots_.find(reported_ + 1);
        if (slot == slots_.end() || !slot->second.settled) break;
        ProbeFlowHop hop = condense_hop(slot->second.seen, settings_.probes, destination_);
        hop.hop = slot->first;
        reported_ = slot->first;
        slots_.erase(slot);
        finished_ = hop.status == "reached" || reported_ >= settings_.max_hops;
        ready.push_back(std::move(hop));
    }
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
    for (const auto& [ttl, slot] : slots_) {
        if (slot.settled || slot.seen.sends.empty()) continue;
        if (slot.seen.sends.size() < settings_.probes && ttl <= bound_)
            consider(slot.seen.sends.back() + settings_.probe_gap);
        else
            consider(slot_end(slot));
    }
    if (last_entry_) consider(*last_entry_ + settings_.ttl_pace);
    return next;
}

}  // namespace pathlyra::route
