// The program's entry: the core's start-up, then the window with the embedded interface over its commands
// and events; the process ends when the window is closed. `--set-operator ID` provisions the login instead,
// before anything of the window starts, so that it runs without a display.
#include <cstdio>
#include <string_view>

#include "app/operator_setup.hpp"
#include "shell/window_program.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == pathlyra::app::kSetOperatorOption) {
        if (argc != 3) {
            std::fprintf(stderr,
                         "usage: pathlyra --set-operator ID   (the password is read from standard input)\n");
            return 2;
        }
        return pathlyra::app::run_set_operator(argv[2], {});
    }
    return pathlyra::shell::run_window_program(argc, argv);
}
