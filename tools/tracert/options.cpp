/*
 * Reads the arguments in one left-to-right pass into an Options value. parse_saturating turns the
 * texts after -h and -w into numbers, which are then clamped. The first argument that does not fit
 * discards the whole result.
 */
#include "options.hpp"

#include <algorithm>
#include <limits>

namespace pathlyra::tracert {

std::optional<std::uint64_t> parse_saturating(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as the product could wrap: 18446744073709551615 is read
        // exactly, a last digit of 6 gives kMax, and further digits keep it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

std::optional<Options> parse_options(std::span<const std::string_view> arguments) {
    Options options;
    std::optional<std::string_view> target;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view arg = arguments[i];
        if (arg == "--") {
            // Exactly one argument must follow, and it is taken even if it starts with '-'.
            if (i + 2 != arguments.size()) return std::nullopt;
            target = arguments[i + 1];
            break;
        }
        if (arg == "-d") continue;
        if (arg == "-h" || arg == "-w") {
            if (i + 1 >= arguments.size()) return std::nullopt;
            auto value = parse_saturating(arguments[++i]);
            if (!value) return std::nullopt;
            // Clamped as 64 bits before narrowing: -w 4294967297 gives 10000, where a bare cast
            // would give 1.
            if (arg == "-h")
                options.max_hops = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*value, 1, kMaxHops));
            else
                options.wait_ms =
                    static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*value, 1, kMaxWaitMs));
            continue;
        }
        // The target comes last and is never an option.
        if (arg.empty() || arg.front() == '-' || i + 1 != arguments.size()) return std::nullopt;
        target = arg;
    }
    if (!target || target->empty()) return std::nullopt;
    options.target = std::string(*target);
    return options;
}

}  // namespace pathlyra::tracert
