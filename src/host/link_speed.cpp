/*
 * Turns a printed link speed into whole megabits: the leading number is split off, scaled by a
 * unit found anywhere in the text, and rounded, so "2,5 Gbps" becomes 2.5 and then 2500.
 */
#include "host/link_speed.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text/unicode_case.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::host {

std::optional<std::uint64_t> parse_link_speed_mbps(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string value(text::trim(*text));
    for (char& c : value)
        if (c == ',') c = '.';
    value = text::to_lower(value);

    // A sign is not taken, so "-1 Gbps" leaves the number empty and the result none.
    std::size_t end = 0;
    while (end < value.size() && ((value[end] >= '0' && value[end] <= '9') || value[end] == '.')) ++end;
    std::string number = value.substr(0, end);
    // "1." and ".5" are numbers; "." and "1.2.3" are not.
    if (number.find_first_of("0123456789") == std::string::npos || number.find('.') != number.rfind('.'))
        return std::nullopt;
    // A char, not a literal: gcc 12 at -O2 takes copying the literal for an overlapping copy.
    if (number.front() == '.') number.insert(number.begin(), '0');
    double amount = 0;
    auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), amount);
    if (error != std::errc() || stop != number.data() + number.size()) return std::nullopt;

    auto has = [&](std::string_view unit) { return value.find(unit) != std::string::npos; };
    double multiplier = 1;
    if (has("gbps") || has("gbit"))
        multiplier = 1000;
    else if (has("kbps") || has("kbit"))
        multiplier = 0.001;
    else if (has("tbps") || has("tbit"))
        multiplier = 1'000'000;

    // "866.7 Mbps" gives 867; "100 Kbps" is 0.1 and gives 0, which is a value and not none.
    double mbps = std::round(amount * multiplier);
    if (!(mbps > 0)) return 0;
    // As a double the constant is 2^64, one past the largest result; converting such a value would
    // be undefined, so it is capped first.
    if (mbps >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(mbps);
}

}  // namespace pathlyra::host
