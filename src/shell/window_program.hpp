#pragma once
// The window program's start-up, shared by the product's entry and the window check: the core, the window
// over its dispatcher and events, the set-up hook, then the main loop until the window is closed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/registry.hpp"
#include "shell/web_window.hpp"

namespace pathlyra::shell {

// What a program adds to the plain window; the product adds nothing.
struct WindowProgramHooks {
    // Scripts run in the page before its own.
    std::vector<std::string> extra_scripts;
    // Commands added after the subsystems' own.
    std::function<void(command::Registry&)> extra_commands;
    // Runs once the window exists, before its page loads.
    std::function<void(WebWindow& window)> prepare;
    // The folder of the helper tools; none: the executable's own.
    std::optional<std::filesystem::path> tool_folder;
};

// Takes the toolkit's own options (--display, --class, --name, --g-fatal-warnings, --gtk-module...) out of
// the command line for the toolkit, leaving the program's name and whatever the toolkit does not know.
// Opens no display.
void take_toolkit_options(int& argc, char**& argv);

// Returns the process's exit code.
int run_window_program(int argc, char** argv, const WindowProgramHooks& hooks = {});

}  // namespace pathlyra::shell
