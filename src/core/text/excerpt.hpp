#pragma once
// What of a peer's reply may go into an error text: its words without markup, no secret of ours, and only
// its beginning, so that a huge or hostile body never becomes a huge answer, history row or log line.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pathlyra::text {

inline constexpr std::size_t kExcerptCharacters = 300;
// An input echoed in an error text (a name, a value that did not fit) shows this much of its beginning.
inline constexpr std::size_t kEchoCharacters = 64;
inline constexpr std::string_view kSecretMask = "***";

// The text with every occurrence of `secret` replaced by "***"; an empty secret changes nothing.
std::string mask_secret(std::string text, std::string_view secret);

// At most `characters` whole characters of UTF-8 text, "…" appended when something was cut off.
std::string cut_to_characters(std::string_view text, std::size_t characters);

// The beginning of an input echoed in an error text: cut_to_characters to kEchoCharacters.
std::string echo_prefix(std::string_view input);

// The reply body as it may be shown: decoded as UTF-8 (malformed bytes replaced); an HTML page reduced to
// its text (no tags, scripts, styles or comments; entities decoded; white space runs made one blank);
// each secret masked; then cut to kExcerptCharacters characters.
std::string reply_excerpt(std::string_view body, std::initializer_list<std::string_view> secrets = {});

}  // namespace pathlyra::text
