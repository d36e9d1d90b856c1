// The program's entry: the core's start-up, then the window with the embedded interface over its commands
// and events; the process ends when the window is closed. `--set-operator ID` provisions the login instead,
// before anything of the window starts, so that it runs without a display; so do `--help` and `--version`,
// and the refusal of any other argument than the toolkit's own options.
#include <cstdio>
#include <string_view>

#include "app/app_config.hpp"
#include "app/operator_setup.hpp"
#include "shell/window_program.hpp"

namespace {

constexpr const char* kUsage =
    "usage: pathlyra                      start the program's window\n"
    "       pathlyra --set-operator ID    write the operator login into the settings file (the password\n"
    "                                     is read from standard input)\n"
    "       pathlyra --help | --version\n"
    "The window also takes the toolkit's own options, such as --display=DISPLAY.\n"
    "The settings are read from pathlyra.json beside the executable, or from the file PATHLYRA_CONFIG names.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s %s\n", pathlyra::app::kProductName.data(), pathlyra::app::kVersion.data());
        return 0;
    }
    if (argc >= 2 && std::string_view(argv[1]) == pathlyra::app::kSetOperatorOption) {
        if (argc != 3) {
            std::fprintf(stderr,
                         "usage: pathlyra --set-operator ID   (the password is read from standard input)\n");
            return 2;
        }
        return pathlyra::app::run_set_operator(argv[2], {});
    }
    // The window takes the toolkit's own options and nothing else: anything neither knows is a mistyped
    // command, told before any part of the window starts.
    pathlyra::shell::take_toolkit_options(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "pathlyra: unknown argument %s\n%s", argv[1], kUsage);
        return 2;
    }
    return pathlyra::shell::run_window_program(argc, argv);
}
