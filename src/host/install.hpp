#pragma once
#include "command/registry.hpp"

namespace pathlyra::host {

// Adds the resource monitor's state and the commands of the PC, line and resource queries.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::host
