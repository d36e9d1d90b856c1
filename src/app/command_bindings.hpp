#pragma once
#include "app/command_table.hpp"

namespace pathlyra::app {

// Binds the bodies of every subsystem that exists to the command table.
void bind_all_commands(CommandTable& table);

}  // namespace pathlyra::app
