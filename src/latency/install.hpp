#pragma once
#include "command/registry.hpp"

namespace pathlyra::latency {

// Adds the subsystem's states, commands and events.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::latency
