/*
 * Finds Unicode white space in UTF-8 text by decoding characters, forwards from the start and
 * backwards from the end. Trimming and splitting share these helpers and return views into the
 * caller's text, which must outlive them. Malformed bytes count as ordinary content.
 */
#include "core/text/white_space.hpp"

#include <cstdint>

#include "core/text/utf8.hpp"

namespace pathlyra::text {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range ends before U+200B, the zero-width space, which lacks the White_Space
            // property.
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // Three bytes back are enough, as no white-space character is longer in UTF-8. A start counts
    // only if its character ends exactly at `end`: for U+3000 (E3 80 80) the first two tries hit
    // continuation bytes and the third succeeds.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        auto decoded = decode_utf8_at(text, end - length);
        if (decoded.length == length) return is_white_space(decoded.code) ? length : 0;
    }
    return 0;
}

std::size_t white_space_at(std::string_view text, std::size_t pos) {
    auto decoded = decode_utf8_at(text, pos);
    return decoded.length && is_white_space(decoded.code) ? decoded.length : 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = white_space_at(text, begin);
        if (!length) break;
        begin += length;
    }
    std::size_t end = text.size();
    // Text made only of white space leaves begin at the end, so this loop is skipped and the view
    // is empty.
    while (end > begin) {
        std::size_t length = white_space_before(text, end);
        if (!length) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = white_space_at(text, pos);
        if (!length) {
            // A single-byte step is enough: continuation bytes do not decode on their own, so the
            // inside of a character is not taken for a separator.
            ++pos;
            continue;
        }
        // Leading or adjacent separators leave pos equal to start, which is how empty pieces are
        // avoided.
        if (pos > start) pieces.push_back(text.substr(start, pos - start));
        pos += length;
        start = pos;
    }
    if (pos > start) pieces.push_back(text.substr(start, pos - start));
    return pieces;
}

}  // namespace pathlyra::text
