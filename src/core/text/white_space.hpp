#pragma once
// Unicode White_Space handling on UTF-8 text (the Unicode property, not the C locale's isspace).
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra::text {

bool is_white_space(char32_t c);

// The text without Unicode white space at both ends; invalid UTF-8 bytes are never trimmed.
std::string_view trim(std::string_view text);

// The runs of text between Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace pathlyra::text
