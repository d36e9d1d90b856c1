#pragma once
#include "command/registry.hpp"

namespace pathlyra::access {

// The login state and the commands of the login, its status and the protection of values at rest.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::access
