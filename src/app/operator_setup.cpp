#include "app/operator_setup.hpp"

#include <openssl/crypto.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "platform/terminal.hpp"

namespace pathlyra::app {
namespace {

int failed(const std::string& why) {
    std::fprintf(stderr, "pathlyra: %s\n", why.c_str());
    return 1;
}

// Leaves no copy of the password in freed memory.
struct Wiped {
    std::string text;
    ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Why an ID cannot be the operator's: the login compares it exactly as typed into one line of the form
// (spaces included), so an ID of spaces alone, one with a line separator, a control character or bytes
// that are not text could never be typed there, and one with a leading "-" is a mistyped option. None when
// the ID is usable.
std::optional<std::string> unusable_id(std::string_view id) {
    if (text::trim(id).empty()) return "the operator ID is empty";
    if (id.front() == '-') return "the operator ID begins with \"-\"";
    for (std::size_t at = 0; at < id.size();) {
        auto character = text::decode_utf8_at(id, at);
        if (character.length == 0) return "the operator ID is not valid UTF-8 text";
        auto kind = u_charType(static_cast<UChar32>(character.code));
        if (kind == U_CONTROL_CHAR) return "the operator ID holds a control character";
        if (kind == U_LINE_SEPARATOR || kind == U_PARAGRAPH_SEPARATOR)
            return "the operator ID holds a line or paragraph separator";
        at += character.length;
    }
    return std::nullopt;
}

}  // namespace

int run_set_operator(std::string_view id, const StartOptions& options, std::uint32_t iterations) {
    if (auto unusable = unusable_id(id)) return failed(*unusable + "; nothing was written");
    auto location = settings_file_location(options);
    if (!location) return failed("no settings file: " + location.error());

    auto typed = platform::read_secret_line("Password for operator " + std::string(id) + ": ");
    if (!typed) return failed(typed.error());
    Wiped password{std::move(*typed)};
    if (password.text.empty()) return failed("the password is empty; nothing was written");
    if (platform::input_is_terminal()) {
        auto again = platform::read_secret_line("Password again: ");
        if (!again) return failed(again.error());
        Wiped repeated{std::move(*again)};
        if (repeated.text != password.text) return failed("the two passwords differ; nothing was written");
    }

    auto entry = access::make_operator(std::string(id), password.text, iterations);
    if (!entry) return failed(entry.error());
    if (auto written = access::write_operator_to_settings_file(location->path, *entry); !written)
        return failed(written.error());
    std::fprintf(stderr, "pathlyra: operator %s written to %s\n", entry->id.c_str(), location->path.c_str());
    return 0;
}

}  // namespace pathlyra::app
