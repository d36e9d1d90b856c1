#pragma once
#include "command/registry.hpp"

namespace pathlyra::live {

// The live-capture state and commands.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::live
