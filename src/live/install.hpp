#pragma once
#include "command/registry.hpp"

namespace pathlyra::live {

// The subsystem's states (its commands arrive with the subsystem).
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::live
