#pragma once
// The trace tool's command line: -d, -h hops, -w wait in ms, and the target last ("--" may come before it).
// Numbers saturate instead of overflowing and are clamped, so that no argument can make a trace endless.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pathlyra::tracert {

inline constexpr std::uint32_t kMaxHops = 255;
inline constexpr std::uint32_t kDefaultHops = 30;
// Longest wait for one probe's answer; a larger -w is taken as this.
inline constexpr std::uint32_t kMaxWaitMs = 10000;
inline constexpr std::uint32_t kDefaultWaitMs = 4000;

struct Options {
    std::uint32_t max_hops = kDefaultHops;   // 1..255
    std::uint32_t wait_ms = kDefaultWaitMs;  // 1..kMaxWaitMs
    std::string target;
};

// Digits only; a value beyond the type's range reads as its maximum.
std::optional<std::uint64_t> parse_saturating(std::string_view text);

// The options, or none for a command line the tool does not take (the caller prints the usage).
std::optional<Options> parse_options(std::span<const std::string_view> arguments);

}  // namespace pathlyra::tracert
