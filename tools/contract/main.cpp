// pathlyra-contract [FILE]: writes the interface's typed command wrappers to FILE, or to standard output.
#include <fstream>
#include <iostream>

#include "app/subsystems.hpp"
#include "command/typescript.hpp"

// Builds the text from a registry that install_subsystems fills, then writes it out; exits 2 on
// extra arguments, 1 on a failed write.
int main(int argc, char** argv) {
    using namespace pathlyra;
    if (argc > 2) {
        std::cerr << "usage: pathlyra-contract [FILE]\n";
        return 2;
    }
    command::StateRegistry states;
    command::Registry registry(states);
    app::install_subsystems(registry, {});
    std::string text = command::render_typescript(registry);
    if (argc == 1) {
        std::cout << text;
        return 0;
    }
    // Truncates FILE only after rendering, so an exception there leaves the old contents.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also shows here, since the stream stays failed through the write.
    if (!out.flush()) {
        std::cerr << "pathlyra-contract: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
