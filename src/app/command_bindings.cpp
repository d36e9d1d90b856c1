#include "app/command_bindings.hpp"

#include "store/store_commands.hpp"

namespace pathlyra::app {

void bind_all_commands(CommandTable& table) {
    // Each subsystem adds the call of its bind_<subsystem>_commands(table) here.
    store::bind_store_commands(table);
}

}  // namespace pathlyra::app
