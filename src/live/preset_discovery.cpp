/*
 * Turns the enabled presets into endpoints to capture: name patterns select processes, their
 * sockets yield remote TCP addresses and local UDP ports, and these are merged into the live state
 * with the time they were last seen. The watcher loop repeats this once per period until its run
 * ends, and entries not seen again for the expiry time drop out. The filter is marked dirty only
 * when the tracked addresses or the ports really changed. The process and socket walks run with no
 * state lock held.
 */
#include "live/preset_discovery.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/text/unicode_case.hpp"
#include "live/capture_filter.hpp"
#include "live/presets.hpp"
#include "platform/process_list.hpp"

namespace pathlyra::live {

namespace {

// Leaves out the times, so that two lists differ only when a port came or went, not when a known
// one was seen again.
std::vector<std::uint16_t> port_list(const LiveStreamInner& inner) {
    std::vector<std::uint16_t> ports;
    for (const auto& [port, seen] : inner.discovered_udp_ports) ports.push_back(port);
    return ports;  // a std::map: ascending
}

void expire(LiveStreamInner& inner, SteadyTime now, std::chrono::milliseconds expiry) {
    // The limit itself counts as old: with an expiry of 60 s, an entry last seen 59 s ago stays
    // and one seen 60 s ago goes.
    auto old = [&](SteadyTime seen) { return now - seen >= expiry; };
    std::erase_if(inner.discovered_ips, [&](const auto& entry) { return old(entry.second); });
    std::erase_if(inner.discovered_udp_ports, [&](const auto& entry) { return old(entry.second); });
    std::erase_if(inner.ip_process_names, [&](const auto& entry) { return old(entry.second.second); });
    std::erase_if(inner.port_process_names, [&](const auto& entry) { return old(entry.second.second); });
}

// After a merge or an expiry: a new tracked list, and the filter marked when addresses or ports changed.
void follow_changes(LiveStreamState& state, LiveStreamInner& inner,
                    const std::vector<std::uint16_t>& ports_before) {
    // The caller holds inner throughout; tracked_ips is taken inside it, as the lock order
    // demands, and released between the read and the write.
    auto tracked = collect_tracked_ips(inner);
    auto ports_after = port_list(inner);
    std::vector<IpAddress> current;
    if (auto guard = state.tracked_ips.lock()) current = **guard;
    // A round that finds only known endpoints refreshes their times and stops here, so a steady
    // state does not make the filter be built again.
    if (tracked == current && ports_after == ports_before) return;
    if (auto guard = state.tracked_ips.lock()) **guard = std::move(tracked);
    state.filter_dirty.store(true);
}

}  // namespace

// Finds a pattern anywhere in the text, ignoring case: "cast" hits "Broadcaster". Short patterns
// therefore match widely.
bool contains_any_pattern(std::string_view text, const std::vector<std::string>& patterns) {
    std::string lowered = text::to_lower(text);
    for (const auto& pattern : patterns) {
        // find reports an empty string at position 0 of any text, so without this skip one blank
        // pattern would match every process.
        if (pattern.empty()) continue;
        if (lowered.find(text::to_lower(pattern)) != std::string::npos) return true;
    }
    return false;
}

namespace {

// The processes of `processes` whose name, executable or an argument holds one of the patterns.
std::vector<MatchedProcess> match_processes(const std::vector<platform::ProcessInfo>& processes,
                                            const std::vector<std::string>& patterns) {
    std::vector<MatchedProcess> matched;
    if (patterns.empty()) return matched;
    for (const auto& process : processes) {
        // Looking at the arguments as well lets a program run through an interpreter match by its
        // script's name. The process is listed once however many patterns hit.
        bool hit = contains_any_pattern(process.name, patterns) ||
                   (process.executable && contains_any_pattern(*process.executable, patterns)) ||
                   std::any_of(
                       process.arguments.begin(), process.arguments.end(),
                       [&](const std::string& argument) { return contains_any_pattern(argument, patterns); });
        if (hit) matched.push_back({process.pid, process.name});
    }
    return matched;
}

}  // namespace

std::vector<MatchedProcess> match_preset_processes(const std::filesystem::path& root,
                                                   const std::vector<std::string>& patterns) {
    // Returns before the process table is read, since no pattern can match nothing.
    if (patterns.empty()) return {};
    return match_processes(platform::list_processes(root), patterns);
}

bool is_routable_remote(const IpAddress& address) {
    auto b = address.bytes();
    if (!address.is_v6()) {
        if (b[0] == 127) return false;
        if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;
        if (b[0] == 169 && b[1] == 254) return false;
        if (b[0] >= 224 && b[0] <= 239) return false;
        if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;
        return true;
    }
    // The first 15 bytes being zero leaves the last byte to tell :: (0) and ::1 (1) from other
    // addresses.
    bool zero_prefix = std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; });
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return false;
    // The mask keeps the top two bits of the second byte, which makes this fe80::/10: febf:: gives
    // 0x80 and is rejected, fec0:: gives 0xc0 and passes.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;
    if (b[0] == 0xff) return false;
    return true;
}

Result<PresetDiscovery> discover_preset_endpoints(const std::filesystem::path& root,
                                                  const std::vector<std::string>& patterns) {
    std::map<std::uint32_t, std::string> owners;
    for (auto& process : match_preset_processes(root, patterns))
        owners.emplace(process.pid, std::move(process.name));
    PresetDiscovery found;
    // With no matching process there is nothing to own a socket, so the socket tables are not read
    // and the result is empty, not a failure.
    if (owners.empty()) return found;
    auto table = platform::read_socket_tables(root);
    if (!table) return fail(std::string(kSocketEnumerationFailed) + table.error());
    for (const auto& entry : *table) {
        auto owner = std::find_if(entry.owners.begin(), entry.owners.end(),
                                  [&](std::uint32_t pid) { return owners.contains(pid); });
        if (owner == entry.owners.end()) continue;
        const std::string& name = owners.at(*owner);
        if (entry.protocol == platform::SocketProtocol::udp) {
            // Port 0 means the socket is not bound to a port yet, so there is nothing to filter
            // on.
            if (entry.local_port == 0) continue;
            found.udp_ports.push_back(entry.local_port);
            // emplace keeps the first name when several matched sockets share a port; the same
            // holds for addresses below.
            found.port_process.emplace(entry.local_port, name);
        } else if (entry.state == platform::TcpState::established && is_routable_remote(entry.remote)) {
            found.ips.push_back(entry.remote);
            found.ip_process.emplace(entry.remote, name);
        }
    }
    sort_by_text(found.ips);
    // unique removes only neighbouring repeats, so the sort has to come first: 9000, 5000, 9000
    // becomes 5000, 9000.
    std::sort(found.udp_ports.begin(), found.udp_ports.end());
    found.udp_ports.erase(std::unique(found.udp_ports.begin(), found.udp_ports.end()), found.udp_ports.end());
    return found;
}

// The user's names add to the built-in ones and never replace them. Names saved for a preset that
// is not enabled are ignored, and a null overrides means built-in names alone.
std::vector<std::string> collect_discovery_patterns(const LiveStreamInner& inner,
                                                    const store::PresetProcessNames* overrides) {
    auto patterns = collect_preset_process_names(inner.enabled_presets);
    if (!overrides) return patterns;
    for (const auto& id : inner.enabled_presets)
        if (auto found = overrides->find(id); found != overrides->end())
            patterns.insert(patterns.end(), found->second.begin(), found->second.end());
    return patterns;
}

void merge_discovered_endpoints(LiveStreamInner& inner, const PresetDiscovery& found, SteadyTime now,
                                std::chrono::milliseconds expiry) {
    // Stamps known entries anew and adds new ones. An endpoint missing from this round keeps its
    // old time, so a brief gap between connections does not drop it at once.
    for (const auto& address : found.ips) inner.discovered_ips[address] = now;
    for (auto port : found.udp_ports) inner.discovered_udp_ports[port] = now;
    for (const auto& [address, name] : found.ip_process) inner.ip_process_names[address] = {name, now};
    for (const auto& [port, name] : found.port_process) inner.port_process_names[port] = {name, now};
    // Runs after the stamping with the same now, so what was just found has age 0 and is judged by
    // its new time.
    expire(inner, now, expiry);
}

std::vector<std::pair<std::string, std::uint64_t>> count_preset_matches(
    const std::filesystem::path& root, const store::PresetProcessNames& custom) {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    // One walk of the process table for every preset.
    const auto processes = platform::list_processes(root);
    for (const auto& preset : platform_presets()) {
        std::uint64_t count = 0;
        if (preset.kind == PresetKind::process) {
            std::vector<std::string> patterns(preset.process_names.begin(), preset.process_names.end());
            if (auto found = custom.find(std::string(preset.id)); found != custom.end())
                patterns.insert(patterns.end(), found->second.begin(), found->second.end());
            count = match_processes(processes, patterns).size();
        }
        // Port presets get an entry too, with 0, because get_preset_status pairs this list with
        // platform_presets by position.
        counts.emplace_back(std::string(preset.id), count);
    }
    return counts;
}

void expire_discovered_endpoints(LiveStreamState& state, SteadyTime now, std::chrono::milliseconds expiry) {
    auto inner = state.inner.lock_ignoring_poison();
    if (inner->discovered_ips.empty() && inner->discovered_udp_ports.empty()) return;
    // Taken before the expiry, since follow_changes can tell a lost port only by comparing with
    // the earlier list.
    auto ports_before = port_list(*inner);
    expire(*inner, now, expiry);
    follow_changes(state, *inner, ports_before);
}

void preset_watcher_loop(LiveStreamState& state, const LiveEnvironment& environment,
                         std::shared_ptr<const RunSlot::Run> run) {
    // The wait comes first, so the first discovery follows one period after the start; a false
    // result ends the loop.
    while (run->wait_for(environment.watcher_period)) {
        std::vector<std::string> patterns;
        {
            // Inner before preset_overrides, as the lock order requires. Both are released at the
            // end of this block, ahead of the slow walks.
            auto inner = state.inner.lock_ignoring_poison();
            auto overrides = state.preset_overrides.lock_ignoring_poison();
            patterns = collect_discovery_patterns(*inner, &*overrides);
        }
        // With no process preset names to look for, nothing new can be found, but earlier
        // endpoints must still age out.
        if (patterns.empty()) {
            expire_discovered_endpoints(state, environment.clock->steady_now(), environment.discovery_expiry);
            continue;
        }
        Result<PresetDiscovery> found = fail("");
        try {
            found = discover_preset_endpoints(environment.system_root, patterns);
        } catch (const std::exception& error) {
            // Turning the exception into a failed result costs this one round; the loop goes on.
            found = fail(std::string("preset watcher task failed: ") + error.what());
        }
        if (!found) {
            log::warn("preset watcher discovery failed: {}", found.error());
            // A failed round neither refreshes nor expires anything, so the known endpoints stay
            // in the filter until a later round.
            continue;
        }
        auto inner = state.inner.lock();
        if (!inner) continue;
        auto ports_before = port_list(**inner);
        // The clock is read after the walks, so the time they took does not count towards the age
        // of what they found.
        merge_discovered_endpoints(**inner, *found, environment.clock->steady_now(),
                                   environment.discovery_expiry);
        follow_changes(state, **inner, ports_before);
    }
}

}  // namespace pathlyra::live
