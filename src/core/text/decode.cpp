/*
 * Turns bytes in an uncertain encoding into UTF-8 strings. Input that already passes the shared
 * well-formedness check is copied unchanged, so ICU is involved only for the rest. For console
 * text, a byte-order mark then picks the source encoding, with GB18030 when there is none. If ICU
 * cannot open a converter or convert, the original bytes come back as they are instead of an
 * error.
 */
#include "core/text/decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

#include "core/text/utf8.hpp"

namespace pathlyra::text {

namespace {

// Through ICU so that malformed input follows the substitution rules of the Encoding Standard.
std::string convert_to_utf8(const char* encoding, std::string_view bytes) {
    if (bytes.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> source(ucnv_open(encoding, &status), &ucnv_close);
    if (U_FAILURE(status)) return std::string(bytes);
    ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    std::unique_ptr<UConverter, decltype(&ucnv_close)> target(ucnv_open("UTF-8", &status), &ucnv_close);
    if (U_FAILURE(status)) return std::string(bytes);

    // A first guess, not a limit: 10 input bytes get 46 bytes of room, and an overflow doubles
    // that to 92 and tries again.
    std::string out(bytes.size() * 3 + 16, '\0');
    const char* in = bytes.data();
    while (true) {
        status = U_ZERO_ERROR;
        char* out_begin = out.data();
        in = bytes.data();
        // Each attempt starts from the first byte, so both converters must forget the state the
        // overflowed attempt left in them.
        ucnv_resetToUnicode(source.get());
        ucnv_resetFromUnicode(target.get());
        ucnv_convertEx(target.get(), source.get(), &out_begin, out.data() + out.size(), &in,
                       bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) return std::string(bytes);
        // ICU has moved out_begin past the last byte written, so the difference is the real
        // length.
        out.resize(static_cast<std::size_t>(out_begin - out.data()));
        return out;
    }
}

bool starts_with(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = decode_utf8_at(bytes, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return convert_to_utf8("UTF-8", bytes);
}

std::string decode_console_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // Reached only when something after the mark is malformed. The UTF-16 marks below need no such
    // care, since FF and FE cannot occur in valid UTF-8.
    if (starts_with(bytes, "\xEF\xBB\xBF")) return convert_to_utf8("UTF-8", bytes.substr(3));
    if (starts_with(bytes, "\xFF\xFE")) return convert_to_utf8("UTF-16LE", bytes.substr(2));
    if (starts_with(bytes, "\xFE\xFF")) return convert_to_utf8("UTF-16BE", bytes.substr(2));
    // The Encoding Standard decodes its GBK label with the gb18030 decoder.
    return convert_to_utf8("GB18030", bytes);
}

}  // namespace pathlyra::text
