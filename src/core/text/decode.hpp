#pragma once
// Bytes of a console tool or a peer turned into UTF-8 text.
#include <string>
#include <string_view>

namespace pathlyra::text {

bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Console output: valid UTF-8 stays as it is (a leading byte-order mark included); otherwise a mark
// chooses UTF-8, UTF-16LE or UTF-16BE and is dropped; without one the bytes are GBK. Malformed
// sequences become U+FFFD. The system's code page is never consulted.
std::string decode_console_text(std::string_view bytes);

}  // namespace pathlyra::text
