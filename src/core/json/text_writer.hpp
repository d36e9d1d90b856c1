#pragma once
// Writes JSON text token by token: compact (no whitespace) or pretty (two spaces a level, ": ").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace pathlyra::json {

// Shortest text that reads back to the same number, always with a fraction or an exponent.
std::string format_double(double value);
std::string format_float(float value);
// The number as error texts quote it: the shorter of fixed and exponent form.
std::string format_double_quoted(double value);
// The string in double quotes with the escapes of our JSON texts (non-ASCII copied unchanged).
void append_quoted(std::string& out, std::string_view text);

class TextWriter {
  public:
    explicit TextWriter(bool pretty = false) : pretty_(pretty) {}

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);  // non-finite: null
    void number(float value);   // shortest single-precision text; non-finite: null
    void string(std::string_view text);
    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();
    void value(const Json& value);  // objects in their map order, i.e. ascending key bytes

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

  private:
    void before_value();
    void newline_indent();

    std::string out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> has_items_;  // one entry per open container
};

std::string dump(const Json& value);
std::string dump_pretty(const Json& value);

}  // namespace pathlyra::json
