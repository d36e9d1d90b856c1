#pragma once
// A strict pull reader over JSON text. Record readers walk it token by token, so that every error names
// the line and column where reading stopped ("... at line L column C").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace pathlyra::json {

inline constexpr int kDepthBudget = 128;

// A place in a text as the error texts name it: lines from 1, the column counted in bytes of that line.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const TextPosition&) const = default;
};
// The position after the first `consumed` bytes.
TextPosition text_position(std::string_view text, std::size_t consumed);

struct NumberToken {
    std::string_view text;
    bool negative = false;
    bool integral = true;  // no fraction and no exponent

    std::optional<std::uint64_t> as_unsigned() const;
    std::optional<std::int64_t> as_signed() const;
    // Any number as a double; a magnitude beyond the double range is an error ("number out of range").
    std::optional<double> as_double() const;
    // How an unexpected number is named in an error: "integer `5`" or "floating point `1.5`".
    std::string describe() const;
};

class TextReader {
  public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Next significant character without consuming it, or -1 at the end of the text.
    int peek();
    // Error texts positioned at the last consumed character or at the next one.
    std::string error(std::string_view message) const;
    std::string error_at_next(std::string_view message);

    // Containers: consume the opening character, spending one level of the depth budget.
    Status begin_object();
    Status begin_array();
    // After begin_object: the next key (true) or the closing brace (false); colon() then takes the ':'.
    Result<bool> next_key(std::string& key, bool first);
    Status colon();
    // After begin_array: whether another element follows (true) or the closing bracket was read (false).
    Result<bool> next_element(bool first);

    Status read_string(std::string& out);
    Status read_number(NumberToken& out);
    Status read_null();
    Status read_bool(bool& out);

    Status parse_value(Json& out);  // any JSON value
    Status skip_value();            // checks syntax and depth, keeps nothing
    // Only whitespace may follow the value.
    Status finish();
    // How many bytes of the text have been consumed.
    std::size_t offset() const { return index_; }
    // Where the last error text placed its fault.
    TextPosition fault_position() const { return fault_position_; }
    // Every value read from now on spends one of `count`; reading past them fails ("too many values"), so
    // that a text of tiny values cannot make its value many times larger than itself.
    void limit_values(std::size_t count) { values_left_ = count, values_exhausted_ = false; }
    // Whether reading stopped because those values were spent, the one fault that is the text's size
    // rather than its form.
    bool values_exhausted() const { return values_exhausted_; }

    // "invalid type: <what was found>, expected <expecting>", reading past a scalar to describe it.
    std::string invalid_type(std::string_view expecting);

  private:
    void skip_whitespace();
    std::string position_suffix(std::size_t consumed) const;
    Status expect_literal(std::string_view literal);
    Status read_escape(std::string& out);
    Status read_hex4(std::uint16_t& out);
    Status parse_value_at_depth(Json* out);

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = kDepthBudget;
    std::size_t values_left_ = SIZE_MAX;
    bool values_exhausted_ = false;
    mutable TextPosition fault_position_;
};

// Reads exactly one JSON value; duplicate keys keep the last value.
Result<Json> parse(std::string_view text);

// parse(), with the fault's position apart from its text.
struct ParseFault {
    std::string text;
    TextPosition at;
};
std::expected<Json, ParseFault> parse_located(std::string_view text);

// parse() of a text whose values, containers and scalars alike, are at most `max_values`.
Result<Json> parse_bounded(std::string_view text, std::size_t max_values);

// Walks the members of the object the reader is before: `member` is handed each key with the reader at its
// value, which it reads or skips. The first fault ends the walk and is answered; when it came from `member`,
// `fault_key` names the member whose value held it.
Status walk_object(TextReader& reader, const std::function<Status(const std::string& key)>& member,
                   std::optional<std::string>& fault_key);

// One JSON object's members read in order up to the text's first fault: each key with the exact text of its
// value; the fault (a lone surrogate, a number out of range, nesting too deep, a missing brace …) with, when
// it lies inside a member's value, that member's key and the text from where that value begins.
struct ObjectScan {
    std::vector<std::pair<std::string, std::string_view>> members;
    std::optional<std::string> fault;
    std::optional<std::string> fault_key;
    std::string_view fault_value;
};
ObjectScan scan_object(std::string_view text);

// The members of one JSON object, each key with the exact text of its value, in the order given (a key
// given twice appears twice). Fails as parse() does on text that is not one object.
Result<std::vector<std::pair<std::string, std::string_view>>> object_member_texts(std::string_view text);

// How a JSON value is named in an "invalid type"/"invalid value" error.
std::string describe_value(const Json& value);

}  // namespace pathlyra::json
