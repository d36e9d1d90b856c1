#include "core/json/text_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace pathlyra::json {
namespace {

// The shortest round-trip digits of a finite value and where its decimal point falls among them.
struct ShortestDigits {
    std::string sign;
    std::string digits;
    int point = 0;  // digits before the decimal point; zero or less means leading zeros after "0."
};

template <class Float>
ShortestDigits shortest_digits(Float value) {
    std::array<char, 64> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string raw(buffer.data(), end);
    ShortestDigits out;
    if (raw.front() == '-') {
        out.sign = "-";
        raw.erase(0, 1);
    }
    auto e = raw.find('e');
    out.digits = raw.substr(0, e);
    if (auto dot = out.digits.find('.'); dot != std::string::npos) out.digits.erase(dot, 1);
    out.point = std::stoi(raw.substr(e + 1)) + 1;
    return out;
}

std::string decimal_notation(const ShortestDigits& d) {
    const int length = static_cast<int>(d.digits.size());
    if (d.point <= 0) return d.sign + "0." + std::string(-d.point, '0') + d.digits;
    if (length <= d.point) return d.sign + d.digits + std::string(d.point - length, '0') + ".0";
    return d.sign + d.digits.substr(0, d.point) + "." + d.digits.substr(d.point);
}

// Plain decimal notation while the decimal point falls within the first 16 digits (13 for singles) or up
// to five places after a leading "0.", with ".0" on whole numbers; otherwise "1e21" / "1.5e-7" style,
// without a plus sign or leading zeros.
template <class Float>
std::string format_shortest(Float value) {
    constexpr int kMaxPoint = sizeof(Float) == 4 ? 13 : 16;
    auto d = shortest_digits(value);
    if (d.point > -5 && d.point <= kMaxPoint) return decimal_notation(d);
    std::string mantissa = d.digits.size() == 1 ? d.digits : d.digits.substr(0, 1) + "." + d.digits.substr(1);
    return d.sign + mantissa + "e" + std::to_string(d.point - 1);
}

}  // namespace

std::string format_double(double value) {
    return format_shortest(value);
}
std::string format_float(float value) {
    return format_shortest(value);
}
std::string format_double_quoted(double value) {
    // to_chars' own choice between fixed and exponent form, whichever is shorter.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string raw(buffer.data(), end);
    auto e = raw.find('e');
    if (e == std::string::npos) return raw.find('.') == std::string::npos ? raw + ".0" : raw;
    std::string exponent = raw.substr(e + 1);
    bool negative = exponent[0] == '-';
    exponent.erase(0, 1);
    auto first_digit = exponent.find_first_not_of('0');
    exponent = first_digit == std::string::npos ? "0" : exponent.substr(first_digit);
    return raw.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void TextWriter::newline_indent() {
    out_ += '\n';
    out_.append(has_items_.size() * 2, ' ');
}

void TextWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline_indent();
}

void TextWriter::null() {
    before_value();
    out_ += "null";
}

void TextWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void TextWriter::integer(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void TextWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void TextWriter::number(double value) {
    before_value();
    out_ += std::isfinite(value) ? format_double(value) : "null";
}

void TextWriter::number(float value) {
    before_value();
    out_ += std::isfinite(value) ? format_float(value) : "null";
}

void TextWriter::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
}

void TextWriter::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
}

void TextWriter::key(std::string_view name) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline_indent();
    append_quoted(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void TextWriter::end_object() {
    bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items) newline_indent();
    out_ += '}';
}

void TextWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void TextWriter::end_array() {
    bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items) newline_indent();
    out_ += ']';
}

void TextWriter::value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            null();
            break;
        case Json::value_t::boolean:
            boolean(value.get<bool>());
            break;
        case Json::value_t::number_integer:
            integer(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            unsigned_integer(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            number(value.get<double>());
            break;
        case Json::value_t::string:
            string(value.get_ref<const std::string&>());
            break;
        case Json::value_t::array:
            begin_array();
            for (const auto& element : value) this->value(element);
            end_array();
            break;
        case Json::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                this->value(member);
            }
            end_object();
            break;
        case Json::value_t::binary:
            begin_array();
            for (auto byte : value.get_binary()) unsigned_integer(byte);
            end_array();
            break;
    }
}

std::string dump(const Json& value) {
    TextWriter writer;
    writer.value(value);
    return std::move(writer).text();
}

std::string dump_pretty(const Json& value) {
    TextWriter writer(true);
    writer.value(value);
    return std::move(writer).text();
}

}  // namespace pathlyra::json
