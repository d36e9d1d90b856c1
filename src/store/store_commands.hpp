#pragma once
#include "app/command_table.hpp"

namespace pathlyra::store {

// History clearing, retention on request, persistence settings and route-probe settings.
void bind_store_commands(app::CommandTable& table);

}  // namespace pathlyra::store
