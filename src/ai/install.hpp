#pragma once
#include "command/registry.hpp"

namespace pathlyra::ai {

// The AI credentials state and the commands of the AI settings and the temporary key.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::ai
