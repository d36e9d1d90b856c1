// pathlyra-windowcheck FOLDER [CHECK]: the program's window, started the way the product starts it, with the
// test commands and its own page (the interface and a check: "start-up", the default, or "report"); writes
// report.json and window.png into FOLDER and closes.
#include <cstdio>
#include <string>

#include "app/test_commands.hpp"
#include "shell/selftest.hpp"
#include "shell/window_program.hpp"

int main(int argc, char** argv) {
    using namespace pathlyra;
    if (argc < 2 || argc > 3 || !*argv[1]) {
        std::fprintf(stderr, "usage: pathlyra-windowcheck FOLDER [start-up|report]\n");
        return 2;
    }
    std::string folder = argv[1];
    std::string check = argc == 3 ? argv[2] : "start-up";
    shell::WindowProgramHooks hooks;
    hooks.extra_commands = app::install_test_commands;
    hooks.prepare = [folder, check](shell::WebWindow& window) { shell::arm_selftest(window, folder, check); };
    return shell::run_window_program(argc, argv, hooks);
}
