/*
 * Judges address texts by their dots alone, by their leading pieces or by a full parse, so a yes
 * from the first two does not prove a valid address.
 */
#include "host/ipv4_text.hpp"

#include <algorithm>
#include <string>

#include "core/net/ip_address.hpp"

namespace pathlyra::host {

bool looks_like_ipv4(std::string_view text) {
    if (text.empty() || text.find('.') == std::string_view::npos || text.find(':') != std::string_view::npos)
        return false;
    return std::ranges::count(text, '.') == 3;
}

bool is_private_ipv4_text(std::string_view text) {
    for (std::string_view prefix : {"10.", "127.", "192.168.", "169.254."})
        if (text.starts_with(prefix)) return true;
    if (!text.starts_with("172.")) return false;
    std::string_view second = text.substr(4);
    second = second.substr(0, second.find('.'));
    // Read as an unsigned 8-bit number: digits with an optional leading "+", at most 255.
    if (second.starts_with('+')) second.remove_prefix(1);
    if (second.empty() || !std::ranges::all_of(second, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned value = 0;
    for (char c : second) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Leaving as soon as 255 is passed also keeps a long run of digits from overflowing
        // `value`.
        if (value > 255) return false;
    }
    return value >= 16 && value <= 31;
}

bool is_ipv4_address(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    return IpAddress::parse_v4(text).has_value();
}

}  // namespace pathlyra::host
