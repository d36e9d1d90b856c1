/*
 * Turns JSON text into tokens, Json values or raw member slices in one forward pass, with a shared
 * index as the read position. A container is read by its begin call, then next_key or next_element
 * until it returns false, with one value read after each success. Building a value and skipping
 * one share a recursive function, so both apply the same checks. Depth and value budgets live in
 * the reader and persist across calls. Parse faults are returned as text ending in a line and
 * column worked out from the count of consumed bytes.
 */
#include "core/json/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/text_writer.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/utf8.hpp"

namespace pathlyra::json {
namespace {

// Takes an int so that the -1 standing for the end of the text can be passed and is simply not a
// digit.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// A token with a point or exponent is refused even when its value is whole, so 1e2 is no integer
// here. A minus sign is refused too, including in -0.
std::optional<std::uint64_t> NumberToken::as_unsigned() const {
    if (!integral || negative) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets ec, and the end check makes sure the whole token was converted, not just its
    // leading digits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Accepts both signs within 64 bits. The token -0 has no unsigned reading but passes here as plain
// 0.
std::optional<std::int64_t> NumberToken::as_signed() const {
    if (!integral) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> NumberToken::as_double() const {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow and underflow share one error code in from_chars, so the rest of the function has
    // to tell them apart from the digits.
    if (ec == std::errc()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: a tiny magnitude reads as zero, a huge one is refused. The decimal exponent of the
    // first significant digit tells which.
    std::string_view digits = text.substr(negative ? 1 : 0);
    auto e = digits.find_first_of("eE");
    std::string_view mantissa = digits.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp_text = digits.substr(e + 1);
        // from_chars accepts a leading minus but not a plus, so the plus is dropped first.
        if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
        // Any exponent beyond this bound decides the outcome alone; clamping keeps the sum below exact.
        constexpr long kExponentBound = 1L << 40;
        // An exponent too long for a long leaves the variable unset by the conversion, so its sign
        // alone picks the bound.
        if (std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent).ec != std::errc())
            exponent = exp_text.starts_with('-') ? -kExponentBound : kExponentBound;
        exponent = std::clamp(exponent, -kExponentBound, kExponentBound);
    }
    auto dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    auto first_nonzero_whole = whole.find_first_not_of('0');
    // Power of ten of the mantissa: the value is below 10^magnitude and at least a tenth of that.
    // 123.4 gives 3, 0.5 gives 0 and 0.05 gives -1, the negated count of zeros after the point.
    long magnitude;
    if (first_nonzero_whole != std::string_view::npos) {
        magnitude = static_cast<long>(whole.size() - first_nonzero_whole);
    } else {
        std::string_view fraction = dot == std::string_view::npos ? "" : mantissa.substr(dot + 1);
        auto first_nonzero = fraction.find_first_not_of('0');
        magnitude = first_nonzero == std::string_view::npos ? 0 : -static_cast<long>(first_nonzero);
    }
    // Only numbers far outside the double range get here, so the sign of the sum is enough. 1e-400
    // gives 1 - 400 = -399 and reads as zero, keeping its minus sign if it had one; 1e400 gives
    // 401 and is refused.
    if (magnitude + exponent < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
}

// Integers are echoed from their source digits, so one too big for 64 bits is still shown as
// written. Other numbers are formatted from the parsed double, so 1.50 and 1.5 are described
// alike.
std::string NumberToken::describe() const {
    if (integral) return "integer `" + text::echo_prefix(text) + "`";
    auto value = as_double();
    return "floating point `" + (value ? format_double_quoted(*value) : text::echo_prefix(text)) + "`";
}

void TextReader::skip_whitespace() {
    while (index_ < text_.size()) {
        char c = text_[index_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++index_;
    }
}

// Skips whitespace but leaves the next byte unread. The cast to unsigned char keeps bytes of 0x80
// and above positive, so none can be mistaken for the -1 that marks the end.
int TextReader::peek() {
    skip_whitespace();
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

TextPosition text_position(std::string_view text, std::size_t consumed) {
    // error_at_next passes one more than the index, which at the end of the text would run past
    // it.
    consumed = std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, consumed - line_start};
}

std::string TextReader::position_suffix(std::size_t consumed) const {
    // The position is also kept as numbers, because parse_located hands them out beside the
    // message. Every call replaces the previous one.
    fault_position_ = text_position(text_, consumed);
    return " at line " + std::to_string(fault_position_.line) + " column " +
           std::to_string(fault_position_.column);
}

// Places the fault at the last consumed character. Callers that blame a character step over it
// first.
std::string TextReader::error(std::string_view message) const {
    return std::string(message) + position_suffix(index_);
}

// Places the fault at the next unread character after any whitespace, without consuming that
// character.
std::string TextReader::error_at_next(std::string_view message) {
    skip_whitespace();
    return std::string(message) + position_suffix(index_ + 1);
}

Status TextReader::begin_object() {
    if (peek() != '{') return fail(error_at_next("expected `{`"));
    // The budget drops on opening and is given back by next_key when it meets the closing brace. A
    // starting budget of N thus admits N - 1 open containers, which also bounds the recursion in
    // parse_value_at_depth. The brace is consumed before the error so that the position includes
    // it.
    if (--remaining_depth_ == 0) {
        ++index_;
        return fail(error("recursion limit exceeded"));
    }
    ++index_;
    return {};
}

Status TextReader::begin_array() {
    if (peek() != '[') return fail(error_at_next("expected `[`"));
    if (--remaining_depth_ == 0) {
        ++index_;
        return fail(error("recursion limit exceeded"));
    }
    ++index_;
    return {};
}

// Returns true with the key read and the reader standing before the colon, or false once the
// closing brace is consumed. The caller passes first as true only for the first call on an object,
// since that is what makes a comma required later. Stopping before false leaves the depth budget
// reduced.
Result<bool> TextReader::next_key(std::string& key, bool first) {
    int c = peek();
    if (c == '}') {
        ++index_;
        ++remaining_depth_;
        return false;
    }
    if (!first) {
        if (c == -1) return fail(error("EOF while parsing an object"));
        if (c != ',') return fail(error_at_next("expected `,` or `}`"));
        ++index_;
        c = peek();
        // The closing brace was already tested above, so one seen here can only follow a comma.
        if (c == '}') return fail(error_at_next("trailing comma"));
    }
    if (c == -1) return fail(error("EOF while parsing an object"));
    if (c != '"') return fail(error_at_next("key must be a string"));
    if (auto read = read_string(key); !read) return std::unexpected(read.error());
    return true;
}

Status TextReader::colon() {
    int c = peek();
    if (c == -1) return fail(error("EOF while parsing an object"));
    if (c != ':') return fail(error_at_next("expected `:`"));
    ++index_;
    return {};
}

// Array counterpart of next_key: true means an element should start at the next character, which
// is not checked here beyond its being present. The value reader refuses a wrong start, such as
// the comma in "[,1]".
Result<bool> TextReader::next_element(bool first) {
    int c = peek();
    if (c == ']') {
        ++index_;
        ++remaining_depth_;
        return false;
    }
    if (!first) {
        if (c == -1) return fail(error("EOF while parsing a list"));
        if (c != ',') return fail(error_at_next("expected `,` or `]`"));
        ++index_;
        c = peek();
        if (c == ']') return fail(error_at_next("trailing comma"));
    }
    if (c == -1) return fail(error("EOF while parsing a list"));
    return true;
}

// Reads exactly four digits, which just fill 16 bits: "00e9" becomes 14 * 16 + 9 = 233. A bad
// character is already consumed when the fault is made, so the position points at it.
Status TextReader::read_hex4(std::uint16_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
        char c = text_[index_++];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return fail(error("invalid escape"));
        }
        out = static_cast<std::uint16_t>(out * 16 + digit);
    }
    return {};
}

// Called with the backslash already consumed; appends the decoded character to out.
Status TextReader::read_escape(std::string& out) {
    if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
    char c = text_[index_++];
    switch (c) {
        case '"':
            out += '"';
            return {};
        case '\\':
            out += '\\';
            return {};
        case '/':
            out += '/';
            return {};
        case 'b':
            out += '\b';
            return {};
        case 'f':
            out += '\f';
            return {};
        case 'n':
            out += '\n';
            return {};
        case 'r':
            out += '\r';
            return {};
        case 't':
            out += '\t';
            return {};
        case 'u':
            break;
        default:
            return fail(error("invalid escape"));
    }
    std::uint16_t unit = 0;
    if (auto hex = read_hex4(unit); !hex) return hex;
    // The low half of a surrogate pair cannot come first, as there is no high half to join it to.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    // Outside the surrogate range the unit is a complete code point and needs no partner.
    if (unit < 0xD800 || unit > 0xDBFF) {
        text::append_utf8(out, unit);
        return {};
    }
    if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
        if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
        return fail(error("unexpected end of hex escape"));
    }
    index_ += 2;
    std::uint16_t low = 0;
    if (auto hex = read_hex4(low); !hex) return hex;
    if (low < 0xDC00 || low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    text::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
    return {};
}

// Clears out first, so a caller may reuse one string for many keys. After a failure out holds
// whatever was decoded up to the fault.
Status TextReader::read_string(std::string& out) {
    out.clear();
    if (peek() != '"') return fail(error_at_next("expected `\"`"));
    ++index_;
    while (true) {
        if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
        auto byte = static_cast<unsigned char>(text_[index_]);
        if (byte == '"') {
            ++index_;
            return {};
        }
        if (byte == '\\') {
            ++index_;
            if (auto escape = read_escape(out); !escape) return escape;
            continue;
        }
        if (byte < 0x20) {
            ++index_;
            return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // Unescaped text is copied one whole UTF-8 sequence at a time, so a malformed sequence is
        // refused at its first byte.
        std::size_t length = text::decode_utf8_at(text_, index_).length;
        if (length == 0) {
            ++index_;
            return fail(error("invalid unicode code point"));
        }
        out.append(text_.substr(index_, length));
        index_ += length;
    }
}

// Checks the JSON grammar by hand and stores the matched slice, leaving conversion to the as_
// functions. It stops at the first character that cannot continue the number, so a separator or
// stray letter is left for the next call to judge.
Status TextReader::read_number(NumberToken& out) {
    skip_whitespace();
    std::size_t start = index_;
    out = NumberToken{};
    auto at = [&](std::size_t i) { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1; };
    if (at(index_) == '-') {
        out.negative = true;
        ++index_;
    }
    if (!is_digit(at(index_))) {
        if (at(index_) == -1) return fail(error("EOF while parsing a value"));
        return fail(error_at_next(out.negative ? "invalid number" : "expected value"));
    }
    if (at(index_) == '0') {
        ++index_;
        // A leading zero must stand alone before any point or exponent: 0.5 passes, 01 does not.
        if (is_digit(at(index_))) return fail(error_at_next("invalid number"));
    } else {
        while (is_digit(at(index_))) ++index_;
    }
    if (at(index_) == '.') {
        out.integral = false;
        ++index_;
        if (!is_digit(at(index_))) {
            if (at(index_) == -1) return fail(error("EOF while parsing a value"));
            return fail(error_at_next("invalid number"));
        }
        while (is_digit(at(index_))) ++index_;
    }
    if (at(index_) == 'e' || at(index_) == 'E') {
        out.integral = false;
        ++index_;
        if (at(index_) == '+' || at(index_) == '-') ++index_;
        if (!is_digit(at(index_))) {
            if (at(index_) == -1) return fail(error("EOF while parsing a value"));
            return fail(error_at_next("invalid number"));
        }
        while (is_digit(at(index_))) ++index_;
    }
    out.text = text_.substr(start, index_ - start);
    // Up to 20 digits every integer is within the double range; beyond, it must at least be a double.
    bool surely_in_range = out.integral && out.text.size() <= 20;
    if (!surely_in_range && !out.as_double()) return fail(error("number out of range"));
    return {};
}

// Consumes matching letters and stops at the first difference. What follows the literal is not
// looked at: "nullx" passes here, and finish then refuses the x as trailing characters.
Status TextReader::expect_literal(std::string_view literal) {
    for (char expected : literal) {
        if (index_ >= text_.size()) return fail(error("EOF while parsing a value"));
        if (text_[index_] != expected) return fail(error_at_next("expected ident"));
        ++index_;
    }
    return {};
}

Status TextReader::read_null() {
    if (peek() != 'n') return fail(error_at_next("expected value"));
    return expect_literal("null");
}

Status TextReader::read_bool(bool& out) {
    int c = peek();
    if (c == 't') {
        out = true;
        return expect_literal("true");
    }
    if (c == 'f') {
        out = false;
        return expect_literal("false");
    }
    return fail(error_at_next("expected value"));
}

// A null out means skip: the same grammar, depth and value checks run, but nothing is built. On
// failure a non-null out may hold a partly built value.
Status TextReader::parse_value_at_depth(Json* out) {
    int c = peek();
    // Scalars and containers each cost one, keys cost nothing, so [1,2] uses three. The end of the
    // text costs nothing, so an exhausted budget does not hide the EOF fault.
    if (c != -1) {
        if (values_left_ == 0) {
            values_exhausted_ = true;
            return fail(error_at_next("too many values"));
        }
        --values_left_;
    }
    switch (c) {
        case -1:
            return fail(error("EOF while parsing a value"));
        case 'n':
            if (out) *out = nullptr;
            return read_null();
        case 't':
        case 'f': {
            bool value = false;
            if (auto read = read_bool(value); !read) return read;
            if (out) *out = value;
            return {};
        }
        case '"': {
            std::string text;
            if (auto read = read_string(text); !read) return read;
            if (out) *out = std::move(text);
            return {};
        }
        case '[': {
            if (auto begin = begin_array(); !begin) return begin;
            if (out) *out = Json::array();
            for (bool first = true;; first = false) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) return {};
                Json element;
                if (auto read = parse_value_at_depth(out ? &element : nullptr); !read) return read;
                if (out) out->push_back(std::move(element));
            }
        }
        case '{': {
            if (auto begin = begin_object(); !begin) return begin;
            if (out) *out = Json::object();
            std::string key;
            for (bool first = true;; first = false) {
                auto more = next_key(key, first);
                if (!more) return std::unexpected(more.error());
                if (!*more) return {};
                if (auto sep = colon(); !sep) return sep;
                Json member;
                if (auto read = parse_value_at_depth(out ? &member : nullptr); !read) return read;
                // Assignment through the key makes the last of several equal keys win, without a
                // fault.
                if (out) (*out)[key] = std::move(member);
            }
        }
        default: {
            if (c != '-' && !is_digit(c)) return fail(error_at_next("expected value"));
            NumberToken number;
            if (auto read = read_number(number); !read) return read;
            // A skipped number is checked too, so that every reader names the same fault.
            if (auto u = number.as_unsigned()) {
                // The order sets the stored kind: 5 is unsigned, -5 signed, and 1.5 a double.
                // 18446744073709551615 still fits unsigned, while one more falls through to
                // double.
                if (out) *out = *u;
            } else if (auto s = number.as_signed()) {
                if (out) *out = *s;
            } else if (auto d = number.as_double()) {
                if (out) *out = *d;  // integers beyond 64 bits are kept as doubles
            } else {
                return fail(error("number out of range"));
            }
            return {};
        }
    }
}

Status TextReader::parse_value(Json& out) {
    return parse_value_at_depth(&out);
}
Status TextReader::skip_value() {
    return parse_value_at_depth(nullptr);
}

// Called after the value has been read; trailing whitespace is allowed, anything else is refused.
Status TextReader::finish() {
    if (peek() != -1) return fail(error_at_next("trailing characters"));
    return {};
}

// Builds the fault for a value of the wrong kind and must be called before that value is read.
// Scalars are consumed so that the position falls at their end, and a malformed scalar yields its
// own syntax fault instead.
std::string TextReader::invalid_type(std::string_view expecting) {
    std::string tail = ", expected " + std::string(expecting);
    int c = peek();
    switch (c) {
        // A container is only looked at, not read, so the position stays at the last consumed character.
        case '[':
            return error("invalid type: sequence" + tail);
        case '{':
            return error("invalid type: map" + tail);
        case 'n':
            if (auto read = read_null(); !read) return read.error();
            return error("invalid type: null" + tail);
        case 't':
        case 'f': {
            bool value = false;
            if (auto read = read_bool(value); !read) return read.error();
            return error(std::string("invalid type: boolean `") + (value ? "true" : "false") + "`" + tail);
        }
        case '"': {
            std::string text;
            if (auto read = read_string(text); !read) return read.error();
            std::string quoted;
            append_quoted(quoted, text::echo_prefix(text));
            return error("invalid type: string " + quoted + tail);
        }
        case -1:
            return error("EOF while parsing a value");
        default: {
            if (c != '-' && !is_digit(c)) return error_at_next("expected value");
            NumberToken number;
            if (auto read = read_number(number); !read) return read.error();
            return error("invalid type: " + number.describe() + tail);
        }
    }
}

Result<Json> parse(std::string_view text) {
    return parse_bounded(text, SIZE_MAX);
}

// Like parse, but returns the position as numbers too. They belong to the returned message because
// reading stops at the first fault.
std::expected<Json, ParseFault> parse_located(std::string_view text) {
    TextReader reader(text);
    Json value;
    Status read = reader.parse_value(value);
    if (read) read = reader.finish();
    if (!read) return std::unexpected(ParseFault{read.error(), reader.fault_position()});
    return value;
}

Result<Json> parse_bounded(std::string_view text, std::size_t max_values) {
    TextReader reader(text);
    // The limit has to be set before reading, since the budget is spent as values are met.
    reader.limit_values(max_values);
    Json value;
    Status read = reader.parse_value(value);
    if (read) read = reader.finish();
    if (!read) return std::unexpected(read.error());
    return value;
}

// Calls member once per key in text order, repeated keys included. The callback must consume
// exactly one value, or the next next_key call will misread what is left.
Status walk_object(TextReader& reader, const std::function<Status(const std::string& key)>& member,
                   std::optional<std::string>& fault_key) {
    if (auto begin = reader.begin_object(); !begin) return begin;
    std::string key;
    for (bool first = true;; first = false) {
        auto more = reader.next_key(key, first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto colon = reader.colon(); !colon) return colon;
        // Moves past whitespace so that the callback's offset() is the first byte of the value.
        reader.peek();
        if (auto read = member(key); !read) {
            // Set only when the callback fails, so an unset key tells the caller that the fault
            // lay in the object's own punctuation or keys.
            fault_key = key;
            return read;
        }
    }
}

// Splits an object into keys and untouched value texts: {"a": 1, "b": [2]} gives a with "1" and b
// with "[2]". The values are views into text, which must outlive the result. Repeated keys stay as
// separate entries, and members read before a fault are kept.
ObjectScan scan_object(std::string_view text) {
    TextReader reader(text);
    ObjectScan scan;
    auto stop = [&](std::string fault) {
        scan.fault = std::move(fault);
        return std::move(scan);
    };
    if (reader.peek() != '{') return stop(reader.error_at_next("expected an object"));
    // Lives outside the callback so that the start of a failing value is still known after the
    // walk has stopped.
    std::size_t start = 0;
    Status walked = walk_object(
        reader,
        [&](const std::string& key) -> Status {
            start = reader.offset();
            if (auto skipped = reader.skip_value(); !skipped) return skipped;
            scan.members.emplace_back(key, text.substr(start, reader.offset() - start));
            return {};
        },
        scan.fault_key);
    if (!walked) {
        // The failing value has no known end, so its text runs from its start to the end of the
        // input.
        if (scan.fault_key) scan.fault_value = text.substr(start);
        return stop(walked.error());
    }
    if (auto end = reader.finish(); !end) return stop(end.error());
    return scan;
}

// All or nothing: a fault discards the members already scanned. The returned views still point
// into text.
Result<std::vector<std::pair<std::string, std::string_view>>> object_member_texts(std::string_view text) {
    ObjectScan scan = scan_object(text);
    if (scan.fault) return std::unexpected(std::move(*scan.fault));
    return std::move(scan.members);
}

// Words a parsed value as invalid_type words unread text, but without a position, since a Json
// value has none.
std::string describe_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + format_double_quoted(value.get<double>()) + "`";
        case Json::value_t::string: {
            std::string quoted;
            append_quoted(quoted, text::echo_prefix(value.get_ref<const std::string&>()));
            return "string " + quoted;
        }
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace pathlyra::json
