#pragma once
#include "ai/tools/fix_execution.hpp"
#include "command/registry.hpp"

namespace pathlyra::ai::tools {

// The public resolvers of the deployment: an array of two IPv4 addresses, else none.
std::optional<PublicResolvers> public_resolvers_from_setting(const json::Json* value);

// The fix-action commands, carried out on the machine as it is.
void install(command::Registry& registry, const command::Setup& setup);
// The same on an environment of the caller's (tests point it at stub programs).
void install(command::Registry& registry, std::shared_ptr<const FixEnvironment> environment);

}  // namespace pathlyra::ai::tools
