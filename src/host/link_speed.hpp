#pragma once
// A link speed as systems print it ("1 Gbps", "866.7 Mbps", "2,5 Gbps") in whole megabits per second.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pathlyra::host {

// None without a text or without a leading number; a plain number or "bps" counts as megabits.
std::optional<std::uint64_t> parse_link_speed_mbps(std::optional<std::string_view> text);

}  // namespace pathlyra::host
