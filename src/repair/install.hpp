#pragma once
#include "command/registry.hpp"
#include "repair/fix_execution.hpp"

namespace pathlyra::repair {

// The public resolvers of the deployment: an array of two IPv4 addresses, else none.
std::optional<PublicResolvers> public_resolvers_from_setting(const json::Json* value);

// The fix-action commands, carried out on the machine as it is. They need a login: the AI half's login gate
// covers them by name, so a call after the login ended forgets the AI key as well.
void install(command::Registry& registry, const command::Setup& setup);
// The same on an environment of the caller's (tests point it at stub programs).
void install(command::Registry& registry, std::shared_ptr<const FixEnvironment> environment);

}  // namespace pathlyra::repair
