#include "core/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/guarded.hpp"
#include "core/user_folders.hpp"

namespace pathlyra::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMask = "***";
constexpr std::size_t kMinSecretBytes = 4;
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Rotated files beside the current one: three files in all.
constexpr std::size_t kRotatedFiles = 2;
constexpr auto kFlushInterval = std::chrono::seconds(1);

// ---- redaction ------------------------------------------------------------------------------------------

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || is_upper(c);
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool ends_plain_value(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '&' || c == '"' ||
           c == '\'' || c == '}' || c == ']' || c == ')';
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (is_upper(x) ? x - 'A' + 'a' : x) == (is_upper(y) ? y - 'A' + 'a' : y);
           });
}

// A field whose last part names a secret: "api_key", "apiKey", "X-Api-Key", "access_token",
// "Proxy-Authorization", but not "monkey" or "total_tokens".
bool names_a_secret(std::string_view word) {
    static constexpr std::string_view kEndings[] = {"key",      "apikey", "token",      "secret",
                                                    "password", "passwd", "passphrase", "authorization"};
    for (std::string_view ending : kEndings) {
        if (word.size() < ending.size()) continue;
        std::size_t start = word.size() - ending.size();
        if (!iequals(word.substr(start), ending)) continue;
        if (start == 0 || word[start - 1] == '_' || word[start - 1] == '-' || is_upper(word[start]))
            return true;
    }
    return false;
}

// Authorisation headers keep their scheme readable: "Bearer ***", "Negotiate ***".
bool is_authorization(std::string_view word) {
    constexpr std::string_view kName = "authorization";
    return word.size() >= kName.size() && iequals(word.substr(word.size() - kName.size()), kName);
}

std::size_t skip_blanks(std::string_view line, std::size_t i) {
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}

// Masks the unquoted run at `from`; returns where it ends.
std::size_t mask_plain(std::string_view line, std::size_t from, std::string& out) {
    std::size_t end = from;
    while (end < line.size() && !ends_plain_value(line[end])) ++end;
    if (end > from) out += kMask;
    return end;
}

// "Bearer <token>": the token after the blanks, if any.
std::size_t mask_after_scheme(std::string_view line, std::size_t from, std::string& out) {
    std::size_t start = skip_blanks(line, from);
    if (start == from) return from;
    out.append(line.substr(from, start - from));
    return mask_plain(line, start, out);
}

// The value of a secret field at `from`: a quoted string (also with escaped quotes, as in JSON inside a
// JSON string), an authorisation scheme and its credentials, or a plain run.
std::size_t mask_value(std::string_view line, std::size_t from, bool authorization, std::string& out) {
    std::size_t n = line.size();
    std::size_t q = from;
    while (q < n && line[q] == '\\') ++q;
    if (q < n && (line[q] == '"' || line[q] == '\'')) {
        std::string_view quote = line.substr(from, q + 1 - from);
        std::size_t start = q + 1;
        std::size_t end = start;
        if (quote.size() == 1) {
            while (end < n && line[end] != quote[0]) end += line[end] == '\\' ? 2 : 1;
            end = std::min(end, n);
        } else {
            end = std::min(line.find(quote, start), n);
        }
        out.append(quote);
        if (end > start) out += kMask;
        if (end == n) return n;  // unterminated: the rest of the line may be the secret
        out.append(quote);
        return end + quote.size();
    }
    // Nested objects and lists are scanned field by field instead.
    if (from < n && (line[from] == '{' || line[from] == '[')) return from;
    std::size_t word_end = from;
    while (word_end < n && is_letter(line[word_end])) ++word_end;
    std::string_view scheme = line.substr(from, word_end - from);
    bool names_scheme = authorization || iequals(scheme, "bearer") || iequals(scheme, "basic");
    if (!scheme.empty() && names_scheme && skip_blanks(line, word_end) > word_end) {
        out.append(scheme);
        return mask_after_scheme(line, word_end, out);
    }
    return mask_plain(line, from, out);
}

// "scheme://user:password@host": the password.
std::size_t mask_url_password(std::string_view line, std::size_t from, std::string& out) {
    std::size_t start = from + 3;
    std::size_t authority_end = std::min(line.find_first_of("/ \t\r\n\"'?#", start), line.size());
    std::string_view authority = line.substr(start, authority_end - start);
    std::size_t at = authority.rfind('@');
    std::size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
    out += "://";
    if (colon == std::string_view::npos) return start;
    out.append(authority.substr(0, colon + 1));
    out += kMask;
    return start + at;
}

std::string mask_fields(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.compare(i, 3, "://") == 0) {
            i = mask_url_password(line, i, out);
            continue;
        }
        if (!is_word_char(line[i])) {
            out += line[i++];
            continue;
        }
        std::size_t word_end = i;
        while (word_end < line.size() && is_word_char(line[word_end])) ++word_end;
        std::string_view word = line.substr(i, word_end - i);
        out.append(word);
        i = word_end;
        if (iequals(word, "bearer")) {
            i = mask_after_scheme(line, i, out);
            continue;
        }
        if (!names_a_secret(word)) continue;
        // The closing quote of a quoted name, then "=" or ":".
        std::size_t j = i;
        while (j < line.size() && (line[j] == '"' || line[j] == '\'' || line[j] == '\\')) ++j;
        j = skip_blanks(line, j);
        if (j >= line.size() || (line[j] != '=' && line[j] != ':')) continue;
        j = skip_blanks(line, j + 1);
        out.append(line.substr(i, j - i));
        i = mask_value(line, j, is_authorization(word), out);
    }
    return out;
}

// ---- shared state ---------------------------------------------------------------------------------------
// Logging goes on after a poisoned lock: neither state can be left half-changed by a throwing section.

// Registered secrets, longest first so that a secret inside a longer one cannot leave a tail of it.
Guarded<std::vector<std::string>>& secrets() {
    static Guarded<std::vector<std::string>> instance;
    return instance;
}

// Flushes the file every interval so that a crash loses at most about a second of lines.
class PeriodicFlush {
  public:
    explicit PeriodicFlush(std::shared_ptr<spdlog::logger> logger)
        : thread_([logger = std::move(logger)](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              while (!stop.stop_requested()) {
                  wake.wait_for(lock, stop, kFlushInterval, [] { return false; });
                  logger->flush();
              }
          }) {}

  private:
    std::jthread thread_;
};

struct Sink {
    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<PeriodicFlush> flusher;
};

Guarded<Sink>& sink() {
    static Guarded<Sink> instance;
    return instance;
}

std::atomic<bool> open_flag{false};

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::err;
}

}  // namespace

fs::path default_log_folder() {
    return program_folder("XDG_STATE_HOME", ".local/state");
}

Status open_log(const fs::path& folder) {
    close_log();
    if (folder.empty()) return fail("cannot open the log: no folder given");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail("cannot create the log folder " + folder.string() + ": " + ec.message());
    // The log names hosts and addresses of this machine: for its user only.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail("cannot restrict the log folder " + folder.string() + ": " + ec.message());

    std::shared_ptr<spdlog::logger> logger;
    try {
        // Each file is the user's alone from its opening on, whatever the umask, as the history is.
        spdlog::file_event_handlers events;
        events.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
            ::fchmod(::fileno(stream), 0600);
        };
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / kLogFileName).string(), kMaxFileBytes, kRotatedFiles, false, events);
        logger = std::make_shared<spdlog::logger>("pathlyra", std::move(file));
        logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v");
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::warn);
    } catch (const std::exception& e) {
        return fail("cannot open the log file in " + folder.string() + ": " + e.what());
    }
    auto flusher = std::make_unique<PeriodicFlush>(logger);

    Sink previous;
    {
        auto current = sink().lock_ignoring_poison();
        previous = std::exchange(*current, Sink{std::move(logger), std::move(flusher)});
        open_flag.store(true);
    }
    // A concurrent open_log may have installed its own sink after our close_log; it is closed here.
    if (previous.logger) previous.logger->flush();
    return {};
}

void close_log() {
    Sink closing;
    {
        auto current = sink().lock_ignoring_poison();
        closing = std::exchange(*current, Sink{});
        open_flag.store(false);
    }
    // Joined and flushed outside the lock: writers holding the old logger finish on their own copy.
    closing.flusher.reset();
    if (closing.logger) closing.logger->flush();
}

bool is_open() noexcept {
    return open_flag.load(std::memory_order_relaxed);
}

std::string redact_secrets(std::string_view line) {
    std::string text(line);
    {
        auto registered = secrets().lock_ignoring_poison();
        for (const std::string& secret : *registered) {
            for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
                text.replace(at, secret.size(), kMask);
                at += kMask.size();
            }
        }
    }
    return mask_fields(text);
}

void add_secret(std::string_view value) {
    if (value.size() < kMinSecretBytes) return;
    auto registered = secrets().lock_ignoring_poison();
    if (std::find(registered->begin(), registered->end(), value) != registered->end()) return;
    auto longer = [&](const std::string& s) { return s.size() >= value.size(); };
    registered->insert(std::partition_point(registered->begin(), registered->end(), longer),
                       std::string(value));
}

void forget_secret(std::string_view value) {
    auto registered = secrets().lock_ignoring_poison();
    std::erase(*registered, value);
}

void write(Level level, std::string_view message) noexcept {
    try {
        std::shared_ptr<spdlog::logger> logger = sink().lock_ignoring_poison()->logger;
        if (!logger) return;
        std::string text = redact_secrets(message);
        logger->log(to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
    } catch (...) {
        // Logging never fails its caller; a line that cannot be written is dropped.
    }
}

}  // namespace pathlyra::log
