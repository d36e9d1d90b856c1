#include "app/operator_setup.hpp"

#include <openssl/crypto.h>

#include <cstdio>
#include <string>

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

// C0 controls, DEL and the C1 controls as UTF-8 (U+0080 to U+009F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

}  // namespace

int run_set_operator(std::string_view id, const StartOptions& options, std::uint32_t iterations) {
    if (id.empty()) return failed("the operator ID is empty");
    // It is typed at the login and shown in the log; a control character would be neither.
    if (has_control_character(id))
        return failed("the operator ID holds a control character; nothing was written");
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
