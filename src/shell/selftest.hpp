#pragma once
// The window's start-up check (PATHLYRA_SELFTEST=<folder>): the page runs its own checks against the real
// bridge and reports them; the window adds its title, sizes and icon, writes the report and a screenshot
// into the folder, and closes. Message boxes answer themselves after they are shown.
#include <optional>
#include <string>

#include "shell/web_window.hpp"

namespace pathlyra::shell {

// The folder named by PATHLYRA_SELFTEST, when the check is asked for.
std::optional<std::string> selftest_folder();

// The script that tells the page to run its checks.
std::string selftest_page_flag();

// The test bridge's two test commands: test_echo answers its arguments; test_emit emits "payload" as the
// event called "name".
WebWindow::Invoker with_selftest_commands(WebWindow::Invoker invoker, EventBus& events);

void arm_selftest(WebWindow& window, std::string folder);

}  // namespace pathlyra::shell
