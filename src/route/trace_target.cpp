/*
 * Tests a target against three rules in turn and returns the text of the first one it breaks.
 */
#include "route/trace_target.hpp"

#include <algorithm>
#include <string>

namespace pathlyra::route {

Status check_route_target(std::string_view target) {
    if (target.empty()) return {};
    if (target.front() == '-' || target.front() == '/') return fail(std::string(kOptionLikeTargetText));
    // Taken as unsigned, the bytes of UTF-8 text from 0x80 up do not count as below 0x20.
    if (std::ranges::any_of(target, [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return fail(std::string(kControlCharacterTargetText));
    if (target.size() > kMaxTargetBytes) return fail(std::string(kTargetTooLongText));
    return {};
}

}  // namespace pathlyra::route
