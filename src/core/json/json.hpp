#pragma once
// The JSON layer in one include: strict reading of text into records or values, the two writing paths
// (direct text in declaration order; JSON value with keys in byte order) and the pretty form.
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/text_writer.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace pathlyra::json {

// Reads exactly one T from text; errors end with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
    TextReader reader(text);
    T out{};
    if (auto read = Codec<T>::read(reader, out); !read) return std::unexpected(read.error());
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return out;
}

// Reads a T from a JSON value; errors carry no position.
template <class T>
Result<T> from_value(const Json& value) {
    T out{};
    if (auto read = Codec<T>::read(value, out); !read) return std::unexpected(read.error());
    return out;
}

// Direct text path: compact, keys in declaration order, singles in their shortest single form.
template <class T>
std::string to_text(const T& value) {
    TextWriter writer;
    Codec<T>::write(writer, value);
    return std::move(writer).text();
}

// JSON value path: objects order their keys by bytes, singles are widened to double.
template <class T>
Json to_value(const T& value) {
    return Codec<T>::to_value(value);
}

}  // namespace pathlyra::json
