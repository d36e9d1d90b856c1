#pragma once
// Full Unicode lower-casing and letter/digit filtering of UTF-8 text, for names compared as people read
// them (interface names, adapter descriptions) rather than as protocol keywords.
#include <string>
#include <string_view>

namespace pathlyra::text {

// Full lower-case mapping (root locale); malformed bytes become U+FFFD.
std::string to_lower(std::string_view text);
// Full upper-case mapping (root locale; one character may become several); malformed bytes become U+FFFD.
std::string to_upper(std::string_view text);

// Only the characters that are alphabetic or numeric (Chinese characters included); blanks, punctuation and
// symbols dropped.
std::string alphanumeric_only(std::string_view text);

}  // namespace pathlyra::text
