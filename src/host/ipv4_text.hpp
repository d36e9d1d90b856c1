#pragma once
// Tests of texts that should hold an IPv4 address.
#include <string_view>

namespace pathlyra::host {

// Not empty, no ":", and exactly four pieces between dots (empty pieces count; they need not be numbers).
bool looks_like_ipv4(std::string_view text);

// Begins with "10.", "127.", "192.168." or "169.254.", or is "172." with a second piece from 16 to 31.
bool is_private_ipv4_text(std::string_view text);

// A dotted-quad IPv4 address in standard notation, and nothing else.
bool is_ipv4_address(std::string_view text);

}  // namespace pathlyra::host
