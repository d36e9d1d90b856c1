#pragma once
#include "command/registry.hpp"

namespace pathlyra::ai {

// The AI subsystem's states (its commands arrive with the AI client).
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::ai
