/*
 * Reads the console lines of a trace tool in English or Chinese wording. decode_trace_line turns
 * raw bytes into trimmed text, which the line functions then take. A hop line is split on white
 * space and its tokens are judged by their form and neighbours, not by column, so differing
 * layouts can be read. Nothing is remembered between lines: the caller puts hops, end line and
 * resolve failure together.
 */
#include "route/trace_output.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/net/ip_address.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decode.hpp"
#include "core/text/unicode_case.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::route {

namespace {

constexpr std::string_view kMsUnit = "ms";
constexpr std::string_view kChineseMsUnit = "毫秒";

std::optional<std::uint32_t> hop_number(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value can't overflow however long the token is:
        // 4294967295 passes, 4294967296 doesn't.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Optional sign, digits with an optional fraction (at least one digit), optional exponent; finite only.
std::optional<double> decimal_number(std::string_view text) {
    std::string_view body = text;
    if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
    // from_chars would also take "inf" and "nan", so the number must begin with a digit or a
    // point.
    if (body.empty() || !(body.front() == '.' || (body.front() >= '0' && body.front() <= '9')))
        return std::nullopt;
    // from_chars accepts a leading minus but no plus, so the plus is dropped.
    std::string digits(text.starts_with('+') ? text.substr(1) : text);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole token must be used up: "12x" is refused, not read as 12.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool is_unit(std::string_view token) {
    return text::equals_ignoring_ascii_case(token, kMsUnit) || token == kChineseMsUnit;
}

// Only the line is lowered, so the phrases must be given in lower case.
bool contains_any(std::string_view line, std::initializer_list<std::string_view> phrases) {
    std::string lower = text::to_lower(line);
    for (std::string_view phrase : phrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

bool is_address(std::string_view token) {
    return IpAddress::parse(token).has_value();
}

// Strips any run of these characters from both ends, so "[host]," becomes "host"; those inside
// stay.
std::string_view strip_brackets(std::string_view token) {
    constexpr std::string_view kStripped = "()[],";
    while (!token.empty() && kStripped.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
    while (!token.empty() && kStripped.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
    return text::trim(token);
}

}  // namespace

std::string decode_trace_line(std::string_view bytes) {
    return std::string(text::trim(text::decode_console_text(bytes)));
}

// "<1ms" loses its "<" and its unit and yields 1, so a time below a bound counts as the bound. A
// "*" yields nothing.
std::optional<double> parse_rtt_token(std::string_view token) {
    token = text::trim(token);
    while (token.starts_with('<')) token.remove_prefix(1);
    while (token.ends_with(kMsUnit)) token.remove_suffix(kMsUnit.size());
    while (token.ends_with(kChineseMsUnit)) token.remove_suffix(kChineseMsUnit.size());
    token = text::trim(token);
    if (token.empty()) return std::nullopt;
    return decimal_number(token);
}

// A line that doesn't begin with a hop number is no hop. "3 12 ms <1 ms * host" gives hop 3,
// samples 12 and 1, one timeout, an average of 6.5 and the address "*", as "host" is no address.
std::optional<TraceHop> parse_tracert_line(std::string_view line) {
    std::vector<std::string_view> tokens = text::split_white_space(line);
    if (tokens.empty()) return std::nullopt;
    auto number = hop_number(tokens.front());
    if (!number) return std::nullopt;

    TraceHop hop;
    hop.hop = *number;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        std::string_view token = tokens[i];
        // A unit standing alone belongs to the token before it, which exists because i starts at
        // 1.
        if (is_unit(token)) {
            if (auto time = parse_rtt_token(tokens[i - 1])) hop.rtt_samples_ms.push_back(*time);
        } else if (token == "*") {
            // Stays at 255 and doesn't wrap to 0.
            if (hop.timeout_count < UINT8_MAX) ++hop.timeout_count;
        } else if (token.size() >= 2 && (token.ends_with(kMsUnit) || token.ends_with(kChineseMsUnit))) {
            if (auto time = parse_rtt_token(token)) hop.rtt_samples_ms.push_back(*time);
        }
    }
    // One character, not a literal: gcc 12 at -O2 takes copying the literal for an overlapping copy.
    hop.address.assign(1, '*');
    // Searched from the end, so that of several addresses the last one on the line wins.
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        std::string_view candidate = strip_brackets(*it);
        if (is_address(candidate)) {
            hop.address = std::string(candidate);
            break;
        }
    }
    // One sample is enough for an ok hop; timeouts are counted apart and don't weigh on the
    // average.
    if (hop.rtt_samples_ms.empty()) {
        hop.status = std::string(kHopTimeout);
    } else {
        double sum = 0;
        for (double sample : hop.rtt_samples_ms) sum += sample;
        hop.avg_ms = sum / static_cast<double>(hop.rtt_samples_ms.size());
        hop.status = std::string(kHopOk);
    }
    return hop;
}

bool is_host_not_found_line(std::string_view line) {
    return contains_any(line, {"unable to resolve", "could not find host", "找不到主机", "unknown host"});
}

bool is_trace_end_line(std::string_view line) {
    return contains_any(line, {"trace complete", "跟踪完成"});
}

// "*" is what parse_tracert_line leaves when no token was an address, so a hop with times alone
// doesn't count.
bool is_hop_reached(const TraceHop& hop) {
    return hop.status == kHopOk && hop.address != "*";
}

}  // namespace pathlyra::route
