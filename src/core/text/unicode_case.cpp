/*
 * Changes case by way of ICU's UTF-16 strings and filters letters and digits directly on the UTF-8
 * bytes. The two paths treat malformed input differently: the case functions replace it, the
 * filter drops it.
 */
#include "core/text/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text/utf8.hpp"

namespace pathlyra::text {

std::string to_lower(std::string_view text) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless letter.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view text) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    // The length may change: "ß" becomes "SS".
    wide.toUpper(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string alphanumeric_only(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Char c = decode_utf8_at(text, pos);
        if (c.length == 0) {
            ++pos;
            continue;
        }
        auto code = static_cast<UChar32>(c.code);
        auto kind = u_charType(code);
        // The number classes keep characters such as "²" and "Ⅷ" besides plain digits, so "Wi-Fi
        // 2" becomes "WiFi2".
        if (u_isUAlphabetic(code) || kind == U_DECIMAL_DIGIT_NUMBER || kind == U_LETTER_NUMBER ||
            kind == U_OTHER_NUMBER)
            out.append(text.substr(pos, c.length));
        pos += c.length;
    }
    return out;
}

}  // namespace pathlyra::text
