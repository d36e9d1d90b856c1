#pragma once
// Reading a secret typed at the terminal.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pathlyra::platform {

// Whether standard input is a terminal.
bool input_is_terminal();

// One line of standard input without its line end. On a terminal the prompt goes to standard error and
// the typed characters are not echoed; from a pipe or a file the line is read as it is.
Result<std::string> read_secret_line(std::string_view prompt);

}  // namespace pathlyra::platform
