#pragma once
// The capture filter handed to the capture helper, built from what live capture follows: target and
// discovered addresses, enabled port presets and discovered UDP ports.
#include <string>
#include <vector>

#include "core/net/ip_address.hpp"
#include "live/live_stream_state.hpp"

namespace pathlyra::live {

// Target addresses and discovered addresses, in text order without repeats.
std::vector<IpAddress> collect_tracked_ips(const LiveStreamInner& inner);

std::string join_filter_pieces(const std::vector<IpAddress>& addresses,
                               const std::vector<std::string>& clauses);

// Passes no packet while process presets wait for their first discovery. libpcap refuses to compile a
// filter its optimiser proves empty ("ip and not ip"), so the test is one it cannot decide: no IP packet
// has version 0.
inline constexpr std::string_view kFilterPassingNothing = "ip and ip[0] & 0xf0 = 0";

// Never empty.
std::string build_capture_filter(const LiveStreamInner& inner);

// Builds from the state as it is, a poisoned lock included.
std::string rebuild_capture_filter(Guarded<LiveStreamInner>& inner);

}  // namespace pathlyra::live
