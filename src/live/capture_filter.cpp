/*
 * Turns the state of live capture into one libpcap filter expression. Addresses become host tests,
 * enabled port presets and discovered UDP ports become clauses, and the pieces are joined with
 * "or", so a packet that matches one of them passes. The state is only read here, and a caller
 * that does not hold the lock goes through rebuild_capture_filter.
 */
#include "live/capture_filter.hpp"

#include "live/live_targets.hpp"
#include "live/presets.hpp"

namespace pathlyra::live {

std::vector<IpAddress> collect_tracked_ips(const LiveStreamInner& inner) {
    std::vector<IpAddress> all;
    for (const auto& target : inner.targets) all.insert(all.end(), target.ips.begin(), target.ips.end());
    for (const auto& [address, seen] : inner.discovered_ips) all.push_back(address);
    sort_by_text(all);
    return all;
}

std::string join_filter_pieces(const std::vector<IpAddress>& addresses,
                               const std::vector<std::string>& clauses) {
    std::vector<std::string> pieces;
    for (const auto& address : addresses) pieces.push_back("host " + address.text());
    for (const auto& clause : clauses)
        if (!clause.empty()) pieces.push_back("(" + clause + ")");
    if (pieces.empty()) return "tcp port 1935";
    std::string out;
    for (const auto& piece : pieces) out += (out.empty() ? "" : " or ") + piece;
    return out;
}

std::string build_capture_filter(const LiveStreamInner& inner) {
    auto tracked = collect_tracked_ips(inner);
    const auto name_count = collect_preset_process_names(inner.enabled_presets).size();
    std::vector<std::string> clauses;
    for (const auto& id : inner.enabled_presets)
        if (const auto* preset = find_preset(id); preset && preset->kind == PresetKind::port)
            clauses.emplace_back(preset->bpf_clause);
    for (auto& clause : format_target_filter_clauses(inner.discovered_udp_ports))
        clauses.push_back(std::move(clause));
    // Has to come before the join, which would answer two empty lists with "tcp port 1935".
    if (tracked.empty() && clauses.empty() && name_count > 0) return std::string(kFilterPassingNothing);
    return join_filter_pieces(tracked, clauses);
}

std::string rebuild_capture_filter(Guarded<LiveStreamInner>& inner) {
    auto guard = inner.lock_ignoring_poison();
    return build_capture_filter(*guard);
}

}  // namespace pathlyra::live
