/*
 * Looks up one named argument in the model's JSON and converts it, giving an empty optional when
 * it cannot be used. The typed readers go through member, and the bounded ones put a fallback and
 * a range on top of the integer readers, so their callers get a usable number without error
 * handling.
 */
#include "ai/tools/call_args.hpp"

#include <algorithm>
#include <limits>

#include "core/text/white_space.hpp"

namespace pathlyra::ai::args {

// The pointer refers into args, so it must not be used after args is changed or destroyed.
const json::Json* member(const json::Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

std::optional<std::int64_t> signed_integer(const json::Json& args, std::string_view key) {
    const json::Json* value = member(args, key);
    if (!value) return std::nullopt;
    // Checked first so that a number above the signed maximum, such as 9223372036854775808, gives
    // none instead of turning negative in the cast.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_integer(const json::Json& args, std::string_view key) {
    const json::Json* value = member(args, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto number = value->get<std::int64_t>();
        if (number < 0) return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::string> text(const json::Json& args, std::string_view key) {
    const json::Json* value = member(args, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> trimmed_text(const json::Json& args, std::string_view key) {
    auto value = text(args, key);
    if (!value) return std::nullopt;
    std::string trimmed(pathlyra::text::trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The fallback is clamped too. With fallback 10 and bounds 1 to 100, an argument of 500 gives 100,
// 0 gives 1, and -3 or the string "20" gives 10. std::clamp needs low to be no greater than high.
std::uint64_t bounded_count(const json::Json& args, std::string_view key, std::uint64_t fallback,
                            CountBounds bounds) {
    return std::clamp(unsigned_integer(args, key).value_or(fallback), bounds.low, bounds.high);
}

// Unlike in bounded_count, a negative argument counts: -5 with bounds -10 to 10 stays -5 and does
// not become the fallback.
std::int64_t bounded_signed(const json::Json& args, std::string_view key, std::int64_t fallback,
                            SignedBounds bounds) {
    return std::clamp(signed_integer(args, key).value_or(fallback), bounds.low, bounds.high);
}

}  // namespace pathlyra::ai::args
