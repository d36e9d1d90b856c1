#pragma once
// The window check (pathlyra-windowcheck, built with the tests only): the page runs its own checks against
// the real bridge and reports them; the window adds its title, sizes and icon, writes the report and a
// screenshot into the folder, and closes. Message boxes answer themselves after they are shown, and so does
// the save dialog of the report check, with its file name in the folder.
#include <string>

#include "core/json/json.hpp"
#include "shell/web_window.hpp"

namespace pathlyra::shell {

// `check` names what the page runs: "start-up" (the shell's own checks), "report" (the report page) or
// "hold" (starts the command `hold` names, {"command", "args"}, and leaves the window open for the test to
// end).
void arm_selftest(WebWindow& window, std::string folder, std::string check, json::Json hold = {});

}  // namespace pathlyra::shell
