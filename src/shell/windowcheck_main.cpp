// pathlyra-windowcheck FOLDER: the program's window, started the way the product starts it, with the test
// commands and its own page (the interface and the start-up check); writes report.json and window.png into
// FOLDER and closes.
#include <cstdio>
#include <string>

#include "app/test_commands.hpp"
#include "shell/selftest.hpp"
#include "shell/window_program.hpp"

int main(int argc, char** argv) {
    using namespace pathlyra;
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: pathlyra-windowcheck FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    shell::WindowProgramHooks hooks;
    hooks.extra_commands = app::install_test_commands;
    hooks.prepare = [folder](shell::WebWindow& window) { shell::arm_selftest(window, folder); };
    return shell::run_window_program(argc, argv, hooks);
}
