#pragma once
// Reading the arguments a model wrote, for the assistant's tools and the diagnosis skills alike. A missing
// member, or one of another JSON type, counts as absent; an `args` that is not an object reads as one
// without members. Counts are held within bounds, so that no argument overflows or runs without end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace pathlyra::ai::args {

const json::Json* member(const json::Json& args, std::string_view key);
// A JSON integer (no fraction, no exponent) that fits a signed 64-bit value.
std::optional<std::int64_t> signed_integer(const json::Json& args, std::string_view key);
// A JSON integer of 0 or more.
std::optional<std::uint64_t> unsigned_integer(const json::Json& args, std::string_view key);
std::optional<std::string> text(const json::Json& args, std::string_view key);
// A JSON string with something besides white space, trimmed.
std::optional<std::string> trimmed_text(const json::Json& args, std::string_view key);

// The sites of one latency test the model asks for: more are dropped, as a count above its range is held
// at the range's end, so that one call stays within minutes.
inline constexpr std::size_t kMaxLatencySites = 10;

template <class Number>
struct Bounds {
    Number low;
    Number high;
};
using CountBounds = Bounds<std::uint64_t>;
using SignedBounds = Bounds<std::int64_t>;

// unsigned_integer, else `fallback`; then held within `bounds`.
std::uint64_t bounded_count(const json::Json& args, std::string_view key, std::uint64_t fallback,
                            CountBounds bounds);
// signed_integer, else `fallback`; then held within `bounds`.
std::int64_t bounded_signed(const json::Json& args, std::string_view key, std::int64_t fallback,
                            SignedBounds bounds);

}  // namespace pathlyra::ai::args
