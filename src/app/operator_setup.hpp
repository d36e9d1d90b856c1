#pragma once
// `pathlyra --set-operator ID`: provisions the operator login from a plain shell, without a display.
#include <cstdint>
#include <string_view>

#include "access/operator_login.hpp"
#include "app/app_config.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kSetOperatorOption = "--set-operator";

// Reads the password from standard input (asked twice, unechoed, on a terminal) and writes the operator
// with the password's salted hash into the settings file the options lead to. Messages go to standard
// error; returns the process's exit code.
int run_set_operator(std::string_view id, const StartOptions& options,
                     std::uint32_t iterations = access::kDefaultPasswordIterations);

}  // namespace pathlyra::app
