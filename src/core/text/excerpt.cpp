/*
 * Prepares foreign text for error messages by shortening it and hiding secrets. A reply passes
 * through fixed stages: markup is reduced to words if the body looks like a page, the result is
 * repaired to valid UTF-8, secrets are masked, and the cut comes last. Masking has to precede the
 * cut, or a secret lying across the cut would leave its first part visible and unrecognised. Work
 * is bounded early by gathering only as many bytes as the excerpt can need.
 */
#include "core/text/excerpt.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/text/ascii.hpp"
#include "core/text/decode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::text {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The entity at `at` ("&amp;", "&#39;", "&#x4e2d;"): appends what it stands for and returns its length,
// or 0 when it is none of those read here.
std::size_t decode_entity(std::string_view text, std::size_t at, std::string& out) {
    // The distance limit keeps a plain ampersand from pairing with a distant semicolon. The
    // longest useful form, "&#x10FFFF;", has its semicolon at distance 9. On 0 nothing has been
    // appended, and the caller copies the ampersand as ordinary text.
    std::size_t end = text.find(';', at);
    if (end == std::string_view::npos || end - at > 10) return 0;
    std::string_view name = text.substr(at + 1, end - at - 1);
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    for (const auto& [entity, replacement] : kNamed) {
        if (name == entity) {
            out += replacement;
            return end - at + 1;
        }
    }
    if (name.size() < 2 || name[0] != '#') return 0;
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    // The number must fill the whole entity: "&#12a;" stops early, "&#x;" has no digits and an
    // overflowing value reports an error, so all three are left as text.
    auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return 0;
    // append_utf8 accepts only valid code points, so zero, surrogates and values beyond the range
    // become U+FFFD while the entity is still consumed.
    bool valid = code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    append_utf8(out, valid ? code : 0xFFFD);
    return end - at + 1;
}

// The end of the element whose content is not text (script, style), or of the comment, starting at `at`.
std::size_t skip_hidden(std::string_view text, std::size_t at) {
    static constexpr std::pair<std::string_view, std::string_view> kHidden[] = {
        {"<!--", "-->"}, {"<script", "</script"}, {"<style", "</style"}};
    for (const auto& [open, close] : kHidden) {
        if (!starts_with_ignoring_ascii_case(text.substr(at), open)) continue;
        // The closing mark is sought only after the opening one. Starting the search for '>' at
        // the mark's last character serves both kinds: in "-->" that is the '>' itself, while
        // "</script" may have blanks before it. Without a closing mark the rest of the page is
        // hidden.
        for (std::size_t i = at + open.size(); i < text.size(); ++i) {
            if (!starts_with_ignoring_ascii_case(text.substr(i), close)) continue;
            std::size_t end = text.find('>', i + close.size() - 1);
            return end == std::string_view::npos ? text.size() : end + 1;
        }
        return text.size();
    }
    // An unchanged position tells the caller that this is an ordinary tag.
    return at;
}

// The words of the page, until `enough` bytes of them have been gathered.
std::string markup_text(std::string_view html, std::size_t enough) {
    std::string out;
    bool blank = false;
    // A gap is only remembered here and written before the next visible character. Leading and
    // trailing gaps therefore vanish, and "Hi</p> <p>there" gives "Hi there" with one blank.
    auto space = [&] { blank = !out.empty(); };
    for (std::size_t i = 0; i < html.size() && out.size() < enough;) {
        char c = html[i];
        if (c == '<') {
            std::size_t skipped = skip_hidden(html, i);
            if (skipped == i) {
                std::size_t end = html.find('>', i);
                skipped = end == std::string_view::npos ? html.size() : end + 1;
            }
            i = skipped;
            space();
            continue;
        }
        if (is_ascii_space(c)) {
            space();
            ++i;
            continue;
        }
        if (blank) out += ' ', blank = false;
        if (c == '&') {
            if (std::size_t length = decode_entity(html, i, out)) {
                i += length;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// A cheap guess: the first character after white space is '<' and a '>' exists somewhere. A JSON
// body fails it and is shown without markup removal.
bool looks_like_markup(std::string_view text) {
    std::string_view trimmed = trim(text);
    return trimmed.starts_with('<') && trimmed.find('>') != std::string_view::npos;
}

}  // namespace

std::string mask_secret(std::string text, std::string_view secret) {
    // An empty string is found at every position, so the loop below would not end.
    if (secret.empty()) return text;
    // The search resumes behind the inserted mask, so a secret such as "*" does not match its own
    // replacement again.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kSecretMask.size()))
        text.replace(at, secret.size(), kSecretMask);
    return text;
}

std::string cut_to_characters(std::string_view text, std::size_t characters) {
    std::size_t end = 0;
    // The size is tested before the count, so "abc" cut to 3 stays whole and "abcd" becomes
    // "abc…". A malformed byte counts as one character, which also keeps the loop advancing.
    for (std::size_t taken = 0; end < text.size(); ++taken) {
        if (taken == characters) return std::string(text.substr(0, end)) + "…";
        std::size_t length = decode_utf8_at(text, end).length;
        end += length == 0 ? 1 : length;
    }
    return std::string(text);
}

std::string echo_prefix(std::string_view input) {
    return cut_to_characters(input, kEchoCharacters);
}

std::string reply_excerpt(std::string_view body, std::initializer_list<std::string_view> secrets) {
    // Only the beginning is ever shown: a character takes at most four bytes, and a secret that begins
    // inside the shown part must be seen whole to be masked.
    std::size_t enough = kExcerptCharacters * 4 + 4;
    // The longest secret decides, not their sum: with 300 characters and a 20-byte secret, 1224
    // bytes are gathered.
    for (std::string_view secret : secrets)
        enough = std::max(enough, kExcerptCharacters * 4 + 4 + secret.size());
    std::string text =
        utf8_lossy(looks_like_markup(body) ? markup_text(body, enough) : body.substr(0, enough));
    for (std::string_view secret : secrets) text = mask_secret(std::move(text), secret);
    return cut_to_characters(text, kExcerptCharacters);
}

}  // namespace pathlyra::text
