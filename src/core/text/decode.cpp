#include "core/text/decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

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

    std::string out(bytes.size() * 3 + 16, '\0');
    const char* in = bytes.data();
    while (true) {
        status = U_ZERO_ERROR;
        char* out_begin = out.data();
        in = bytes.data();
        ucnv_resetToUnicode(source.get());
        ucnv_resetFromUnicode(target.get());
        ucnv_convertEx(target.get(), source.get(), &out_begin, out.data() + out.size(), &in,
                       bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) return std::string(bytes);
        out.resize(static_cast<std::size_t>(out_begin - out.data()));
        return out;
    }
}

bool starts_with(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead == 0xE0)
            length = 3, low = 0xA0;
        else if (lead == 0xED)
            length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF)
            length = 3;
        else if (lead == 0xF0)
            length = 4, low = 0x90;
        else if (lead == 0xF4)
            length = 4, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = 4;
        else
            return false;
        if (i + length > bytes.size()) return false;
        if (at(i + 1) < low || at(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((at(i + k) & 0xC0) != 0x80) return false;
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
    if (starts_with(bytes, "\xEF\xBB\xBF")) return convert_to_utf8("UTF-8", bytes.substr(3));
    if (starts_with(bytes, "\xFF\xFE")) return convert_to_utf8("UTF-16LE", bytes.substr(2));
    if (starts_with(bytes, "\xFE\xFF")) return convert_to_utf8("UTF-16BE", bytes.substr(2));
    // The Encoding Standard decodes its GBK label with the gb18030 decoder.
    return convert_to_utf8("GB18030", bytes);
}

}  // namespace pathlyra::text
