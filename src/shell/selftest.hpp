#pragma once
// The window check (pathlyra-windowcheck, built with the tests only): the page runs its own checks against
// the real bridge and reports them; the window adds its title, sizes and icon, writes the report and a
// screenshot into the folder, and closes. Message boxes answer themselves after they are shown.
#include <string>

#include "shell/web_window.hpp"

namespace pathlyra::shell {

void arm_selftest(WebWindow& window, std::string folder);

}  // namespace pathlyra::shell
