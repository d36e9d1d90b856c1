#pragma once
// Figures written for people: a fixed number of decimals, as printf rounds them.
#include <string>

namespace pathlyra::text {

// `value` with exactly `decimals` decimals ("93.5", "0"); "nan" and "inf" as printf writes them.
std::string fixed_decimals(double value, int decimals);

}  // namespace pathlyra::text
