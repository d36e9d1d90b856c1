#pragma once
// Finding the streaming tools of the enabled process presets by name and learning, from the socket
// tables, the remote addresses they talk to and the UDP ports they hold.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/net/ip_address.hpp"
#include "core/result.hpp"
#include "live/live_environment.hpp"
#include "live/live_stream_state.hpp"
#include "platform/socket_table.hpp"

namespace pathlyra::live {

struct MatchedProcess {
    std::uint32_t pid = 0;
    std::string name;
};

struct PresetDiscovery {
    std::vector<IpAddress> ips;            // text order, no repeats
    std::vector<std::uint16_t> udp_ports;  // ascending, no repeats
    std::map<IpAddress, std::string> ip_process;
    std::map<std::uint16_t, std::string> port_process;
};

inline constexpr std::string_view kSocketEnumerationFailed = "枚举系统 socket 失败: ";

bool contains_any_pattern(std::string_view text, const std::vector<std::string>& patterns);
std::vector<MatchedProcess> match_preset_processes(const std::filesystem::path& root,
                                                   const std::vector<std::string>& patterns);
// Loopback, unspecified, link-local, multicast and broadcast remotes are not routable; private ranges are.
bool is_routable_remote(const IpAddress& address);
Result<PresetDiscovery> discover_preset_endpoints(const std::filesystem::path& root,
                                                  const std::vector<std::string>& patterns);

// The built-in names of the enabled process presets, then the custom names of every enabled id.
std::vector<std::string> collect_discovery_patterns(const LiveStreamInner& inner,
                                                    const store::PresetProcessNames* overrides);
void merge_discovered_endpoints(LiveStreamInner& inner, const PresetDiscovery& found, SteadyTime now,
                                std::chrono::milliseconds expiry);
// For each table row: (id, matched processes); port presets count 0.
std::vector<std::pair<std::string, std::uint64_t>> count_preset_matches(
    const std::filesystem::path& root, const store::PresetProcessNames& custom);

// The watcher of a running capture: every period, discovers, merges, expires and marks the filter when
// the tracked addresses or UDP ports changed. Ends when its run ends.
void preset_watcher_loop(LiveStreamState& state, const LiveEnvironment& environment,
                         std::shared_ptr<const RunSlot::Run> run);
// Expiry alone, for cycles without patterns.
void expire_discovered_endpoints(LiveStreamState& state, SteadyTime now, std::chrono::milliseconds expiry);

}  // namespace pathlyra::live
