/*
 * Carries out the preset requests against the shared live state: switching presets, reporting
 * their status, storing extra process names, and a scan that only fills a debug report. The two
 * that change something check the preset ids before they touch state or store, and finish by
 * marking the capture filter dirty. Status copies what it needs under the locks and walks the
 * processes after releasing them.
 */
#include "live/preset_commands.hpp"

#include <algorithm>
#include <set>

#include "live/preset_discovery.hpp"
#include "live/presets.hpp"
#include "live/targets.hpp"
#include "store/settings.hpp"

namespace pathlyra::live {

namespace {

// These labels are the keys of tcpByState and the state text of each endpoint in the scan report,
// so a changed spelling changes the report. A value without a case of its own ends as UNKNOWN.
std::string_view state_text(platform::TcpState state) {
    switch (state) {
        case platform::TcpState::closed:
            return "CLOSED";
        case platform::TcpState::listen:
            return "LISTEN";
        case platform::TcpState::syn_sent:
            return "SYNSENT";
        case platform::TcpState::syn_received:
            return "SYNRECEIVED";
        case platform::TcpState::established:
            return "ESTABLISHED";
        case platform::TcpState::fin_wait1:
            return "FINWAIT1";
        case platform::TcpState::fin_wait2:
            return "FINWAIT2";
        case platform::TcpState::close_wait:
            return "CLOSEWAIT";
        case platform::TcpState::closing:
            return "CLOSING";
        case platform::TcpState::last_ack:
            return "LASTACK";
        case platform::TcpState::time_wait:
            return "TIMEWAIT";
        case platform::TcpState::delete_tcb:
            return "DELETETCB";
        case platform::TcpState::unknown:
            break;
    }
    return "UNKNOWN";
}

}  // namespace

// Replaces the whole enabled set, so an id left out of the list is switched off. Unknown ids fail
// the call before the state is locked.
Status set_enabled_presets(LiveStreamState& state, const std::vector<std::string>& ids) {
    if (auto checked = check_preset_ids(ids); !checked) return checked;
    {
        auto inner = state.inner.lock();
        if (!inner) return fail(lock_error(inner.error()));
        // The set drops repeats and order: the ids b, a, b compare equal to an enabled set of a
        // and b.
        std::set<std::string> wanted(ids.begin(), ids.end());
        // An unchanged choice returns before the clears below, so the endpoints found so far
        // survive and the filter is not marked.
        if (wanted == (*inner)->enabled_presets) return {};
        (*inner)->enabled_presets = std::move(wanted);
        (*inner)->discovered_ips.clear();
        (*inner)->discovered_udp_ports.clear();
        (*inner)->ip_process_names.clear();
        (*inner)->port_process_names.clear();
        // Must follow the clears, because it works from the inner state as it now stands, and it
        // runs with inner still held, which the lock order allows.
        store_tracked_ips(state, **inner);
    }
    mark_filter_dirty(state);
    return {};
}

Result<std::vector<records::PresetStatus>> get_preset_status(LiveStreamState& state,
                                                             const LiveEnvironment& environment) {
    std::set<std::string> enabled;
    std::size_t ip_count = 0, port_count = 0;
    {
        auto inner = state.inner.lock();
        if (!inner) return fail(lock_error(inner.error()));
        enabled = (*inner)->enabled_presets;
        ip_count = (*inner)->discovered_ips.size();
        port_count = (*inner)->discovered_udp_ports.size();
    }
    store::PresetProcessNames custom;
    // If this lock cannot be had, custom stays empty and the counts below rest on the built-in
    // names alone.
    if (auto guard = state.preset_overrides.lock()) custom = **guard;
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    try {
        // Walks the process table with no lock held, so a slow walk does not hold up other users
        // of the state. An exception becomes a failed result.
        counts = count_preset_matches(environment.system_root, custom);
    } catch (const std::exception& error) {
        return fail(std::string("task failed: ") + error.what());
    }
    std::vector<records::PresetStatus> out;
    for (std::size_t i = 0; i < platform_presets().size(); ++i) {
        const auto& preset = platform_presets()[i];
        records::PresetStatus status;
        status.id = preset.id;
        status.enabled = enabled.contains(status.id);
        status.kind = preset.kind == PresetKind::process ? "process" : "port";
        // Indexing by i relies on count_preset_matches giving one entry per preset in
        // platform_presets order, port presets included with a count of 0.
        status.matchedProcessCount = counts[i].second;
        // Discovery does not record which preset found an endpoint, so these are totals: with 5
        // addresses known, each enabled process preset reports 5.
        if (status.enabled && preset.kind == PresetKind::process) {
            status.discoveredIpCount = ip_count;
            status.discoveredUdpPortCount = port_count;
        }
        out.push_back(std::move(status));
    }
    return out;
}

Result<store::LivePresetOverrides> set_live_preset_overrides(LiveStreamState& state,
                                                             store::DataStoreState& store,
                                                             store::LivePresetOverrides overrides) {
    std::vector<std::string> keys;
    for (const auto& [id, names] : overrides.customProcessNames) keys.push_back(id);
    if (auto checked = check_preset_ids(keys); !checked) return fail(checked.error());
    // The store is written first; if that fails, the names in memory stay as they were. On success
    // memory takes the names the store handed back, not the caller's.
    auto saved = store::save_live_preset_overrides(store, std::move(overrides.customProcessNames));
    if (!saved) return fail(saved.error());
    if (auto guard = state.preset_overrides.lock()) **guard = *saved;
    mark_filter_dirty(state);
    return store::LivePresetOverrides{std::move(*saved)};
}

// Applies the same process match and address test as discover_preset_endpoints, but counts what
// discovery would pass over too, and touches no live state.
Result<records::EndpointDebugReport> scan_process_endpoints(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names) {
    records::EndpointDebugReport report;
    std::map<std::uint32_t, std::string> matched;
    for (auto& process : match_preset_processes(root, names)) {
        report.matchedProcesses.emplace_back(process.pid, process.name);
        matched.emplace(process.pid, process.name);
    }
    auto table = platform::read_socket_tables(root);
    if (!table) return fail(std::string(kSocketEnumerationFailed) + table.error());
    auto& breakdown = report.ownedBreakdown;
    report.totalSocketsScanned = table->size();
    for (const auto& entry : *table) {
        if (!entry.owners.empty()) report.socketsWithPid += 1;
        // The first matched owner stands for the socket, so one shared by two matched processes
        // counts once and is listed under one pid.
        auto owner = std::find_if(entry.owners.begin(), entry.owners.end(),
                                  [&](std::uint32_t pid) { return matched.contains(pid); });
        if (owner == entry.owners.end()) continue;
        report.socketsOwnedByMatched += 1;
        if (entry.protocol == platform::SocketProtocol::udp) {
            breakdown.udpTotal += 1;
            auto& sample = breakdown.sampleUdpLocalPorts;
            // Port 0 and repeats stay out of the sample but still count in udpTotal: sockets on
            // 5000, 5000 and 0 give a total of 3 and one sampled port.
            if (entry.local_port != 0 && sample.size() < 16 &&
                std::find(sample.begin(), sample.end(), entry.local_port) == sample.end())
                sample.push_back(entry.local_port);
            continue;
        }
        breakdown.tcpTotal += 1;
        breakdown.tcpByState[std::string(state_text(entry.state))] += 1;
        if (entry.state != platform::TcpState::established) continue;
        std::string remote = entry.remote.text() + ":" + std::to_string(entry.remote_port);
        if (is_routable_remote(entry.remote)) {
            // Only the sample stops at 8; the endpoints list below takes every routable
            // established connection.
            if (breakdown.sampleRoutableRemotes.size() < 8) breakdown.sampleRoutableRemotes.push_back(remote);
            report.endpoints.push_back({*owner, matched.at(*owner), entry.remote.text(), entry.remote_port,
                                        "TCP", std::string(state_text(entry.state))});
        } else {
            breakdown.tcpEstablishedNonRoutable += 1;
            if (breakdown.sampleNonRoutableRemotes.size() < 8)
                breakdown.sampleNonRoutableRemotes.push_back(remote);
        }
    }
    return report;
}

}  // namespace pathlyra::live
