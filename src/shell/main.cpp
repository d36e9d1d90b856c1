// The program's entry: the core's start-up, then the window with the embedded interface over its commands
// and events; the process ends when the window is closed.
#include "shell/window_program.hpp"

int main(int argc, char** argv) {
    return pathlyra::shell::run_window_program(argc, argv);
}
