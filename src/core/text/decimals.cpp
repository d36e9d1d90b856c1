#include "core/text/decimals.hpp"

#include <cstdio>

namespace pathlyra::text {

std::string fixed_decimals(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace pathlyra::text
