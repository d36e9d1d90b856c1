#pragma once
// Reading the reply time out of a ping tool's console text: the original tool's English and Chinese
// reply lines and iputils' lines alike.
#include <optional>
#include <string_view>

namespace pathlyra::latency {

// The first decimal number in the text: digits with at most one ".", anything before them skipped.
std::optional<double> first_number_in(std::string_view text);

// The reply time in milliseconds of the first reply line that carries one; absent when none does.
std::optional<double> parse_ping_rtt(std::string_view text);

}  // namespace pathlyra::latency
