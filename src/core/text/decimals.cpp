#include "core/text/decimals.hpp"

#include <cstdio>

namespace pathlyra::text {

std::string fixed_decimals(double value, int decimals) {
    // 1e300 has 301 digits before the point: the text is as long as the figure needs, never cut.
    int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
    return text;
}

}  // namespace pathlyra::text
