// pathlyra-windowcheck FOLDER [CHECK]: the program's window, started the way the product starts it, with the
// test commands and its own page (the interface and a check: "start-up", the default, or "report"); writes
// report.json and window.png into FOLDER and closes. CHECK "hold" instead starts the command that
// FOLDER/hold.json names ({"command", "args", "toolFolder"?}) and runs until it is ended.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/test_commands.hpp"
#include "core/json/text_reader.hpp"
#include "shell/selftest.hpp"
#include "shell/window_program.hpp"

int main(int argc, char** argv) {
    using namespace pathlyra;
    // The toolkit's own options, as the program takes them.
    shell::take_toolkit_options(argc, argv);
    if (argc < 2 || argc > 3 || !*argv[1]) {
        std::fprintf(stderr, "usage: pathlyra-windowcheck FOLDER [start-up|report|hold]\n");
        return 2;
    }
    std::string folder = argv[1];
    std::string check = argc == 3 ? argv[2] : "start-up";
    shell::WindowProgramHooks hooks;
    hooks.extra_commands = app::install_test_commands;
    json::Json hold;
    if (check == "hold") {
        std::ifstream in(folder + "/hold.json");
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = json::parse(text.str());
        if (!parsed || !parsed->is_object()) {
            std::fprintf(stderr, "pathlyra-windowcheck: %s/hold.json is not a JSON object\n", folder.c_str());
            return 2;
        }
        hold = *parsed;
        if (hold.contains("toolFolder")) hooks.tool_folder = hold["toolFolder"].get<std::string>();
    }
    hooks.prepare = [folder, check, hold](shell::WebWindow& window) {
        shell::arm_selftest(window, folder, check, hold);
    };
    return shell::run_window_program(argc, argv, hooks);
}
