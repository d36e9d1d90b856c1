#pragma once
// The program's one log: a size-bounded file under the user's state folder. Every line passes through
// redact_secrets before it is written; until open_log succeeds, lines go nowhere (never to the console).
#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace pathlyra::log {

inline constexpr std::string_view kLogFileName = "pathlyra.log";

enum class Level { info, warn, error };

// $XDG_STATE_HOME/pathlyra when that variable holds an absolute path, else $HOME/.local/state/pathlyra.
std::filesystem::path default_log_folder();

// Creates the folder (mode 0700) and writes to kLogFileName inside it from now on; a second call moves the
// log to the new folder. On failure the log stays closed.
Status open_log(const std::filesystem::path& folder);
// Flushes and closes the file; later lines go nowhere until the next open_log.
void close_log();
bool is_open() noexcept;

// The line with every secret value replaced by "***": values of key, token, password, secret and
// authorisation fields (key=value, key: value, "key": "value"), the token after "Bearer", the password of
// a URL's user part, and every value registered with add_secret.
std::string redact_secrets(std::string_view line);
// Exact values to mask wherever they appear (a key once loaded); values shorter than 4 bytes are ignored.
void add_secret(std::string_view value);
void forget_secret(std::string_view value);

// Writes one already formatted message (redacted first). Never throws.
void write(Level level, std::string_view message) noexcept;

namespace detail {
template <class... Args>
void format_and_write(Level level, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (!is_open()) return;
    try {
        write(level, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A failing formatter must not take its caller down; the line is lost.
    }
}
}  // namespace detail

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) noexcept {
    detail::format_and_write(Level::info, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) noexcept {
    detail::format_and_write(Level::warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) noexcept {
    detail::format_and_write(Level::error, format, std::forward<Args>(args)...);
}

}  // namespace pathlyra::log
