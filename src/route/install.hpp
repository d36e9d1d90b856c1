#pragma once
#include "command/registry.hpp"

namespace pathlyra::route {

// Adds the subsystem's states, commands and events.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::route
