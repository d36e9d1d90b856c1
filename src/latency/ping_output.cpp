/*
 * Extracts one reply time from a ping tool's text, working line by line. A line must first look
 * like a reply; then a number after a time marker is tried, and after that a word ending in "ms".
 * A line that yields neither is passed over, so the first usable reply line decides.
 */
#include "latency/ping_output.hpp"

#include <array>
#include <charconv>
#include <string>

#include "core/text/white_space.hpp"

namespace pathlyra::latency {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Changes only A to Z, so the bytes of UTF-8 Chinese text stay intact and the locale has no
// influence.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One marker is enough, so this is only a coarse filter: "icmp_seq=1 Destination Host Unreachable"
// passes but yields no time later. A summary with "time 0ms" fails, which keeps its figure from
// being read as a reply time.
bool is_reply_candidate(std::string_view line) {
    static constexpr std::array<std::string_view, 6> kLowerMarkers = {"reply from", "bytes from", "icmp_seq",
                                                                      "ttl=",       "time=",      "time<"};
    std::string lower = ascii_lower(line);
    for (auto marker : kLowerMarkers)
        if (lower.find(marker) != std::string::npos) return true;
    return line.find("来自") != std::string_view::npos || line.find("的回复") != std::string_view::npos;
}

std::optional<double> time_after_marker(std::string_view line) {
    static constexpr std::array<std::string_view, 8> kMarkers = {"time=", "time<", "time =", "time <",
                                                                 "时间=", "时间<", "时间 =", "时间 <"};
    // The markers are tried in list order, not by their position in the line. "time<1ms" gives 1,
    // the bound itself.
    for (auto marker : kMarkers) {
        auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        if (auto number = first_number_in(line.substr(at + marker.size()))) return number;
    }
    return std::nullopt;
}

std::optional<double> time_in_ms_token(std::string_view line) {
    for (auto token : text::split_white_space(line)) {
        while (!token.empty() && (token.front() == ';' || token.front() == ',')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ';' || token.back() == ',')) token.remove_suffix(1);
        // The number must be joined to its unit: "12ms;" is stripped to "12ms" and gives 12, while
        // in "12 ms" the lone "ms" has no number and is passed over.
        if (token.size() < 2 || !(token.ends_with("ms") || token.ends_with("MS"))) continue;
        if (auto number = first_number_in(token)) return number;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> first_number_in(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && !is_digit(text[begin]) && text[begin] != '.') ++begin;
    if (begin == text.size()) return std::nullopt;
    std::size_t end = begin;
    bool seen_point = false;
    for (; end < text.size(); ++end) {
        if (is_digit(text[end])) continue;
        // A second point ends the number, so "1.2.3" gives 1.2.
        if (text[end] == '.' && !seen_point) {
            seen_point = true;
            continue;
        }
        break;
    }
    std::string run(text.substr(begin, end - begin));
    if (run == ".") return std::nullopt;
    // from_chars refuses a trailing point ("5."), which is a valid decimal here.
    if (run.back() == '.') run.pop_back();
    if (run.front() == '.') run.insert(run.begin(), '0');
    double value = 0;
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    // A number too large for a double is reported as absent, as is one not read to its end.
    if (ec != std::errc() || ptr != run.data() + run.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_ping_rtt(std::string_view text) {
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Moves past the line before any check, so every "continue" below makes progress; a last
        // line without a newline leaves the text empty and ends the loop.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim(line);
        if (!is_reply_candidate(line)) continue;
        if (auto time = time_after_marker(line)) return time;
        if (auto time = time_in_ms_token(line)) return time;
    }
    return std::nullopt;
}

}  // namespace pathlyra::latency
