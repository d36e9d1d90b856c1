#include "app/command_bindings.hpp"

namespace pathlyra::app {

void bind_all_commands(CommandTable& table) {
    // Each subsystem adds the call of its bind_<subsystem>_commands(table) here.
    (void)table;
}

}  // namespace pathlyra::app
