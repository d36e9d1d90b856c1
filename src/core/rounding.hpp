#pragma once
// Rounding of reported figures: to two (or one) decimals, halves away from zero.
#include <cmath>

namespace pathlyra {

inline double round2(double x) {
    return std::round(x * 100.0) / 100.0;
}
inline double round1(double x) {
    return std::round(x * 10.0) / 10.0;
}

}  // namespace pathlyra
