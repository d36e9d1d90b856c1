#pragma once
// The PC's public address as outside echo services see it.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pathlyra::host {

// An echo service answers a dozen bytes; a portal's page past this is dropped unread.
inline constexpr std::size_t kPublicIpReplyBytes = 16 * 1024;

// Asks the services one after the other; the first answer that is an IPv4 address (after trimming) ends
// the lookup, so a captive portal's page never passes for the address. "N/A" when none gives one.
std::string lookup_public_ip(const std::vector<std::string>& services,
                             std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace pathlyra::host
