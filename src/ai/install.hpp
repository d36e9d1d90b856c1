#pragma once
#include "ai/service/api_client.hpp"
#include "command/registry.hpp"

namespace pathlyra::ai {

// The AI credentials state and the commands of the AI settings, the sessions and the connection test.
void install(command::Registry& registry, const command::Setup& setup);
// The same with the client's limits given, for tests that shorten them.
void install(command::Registry& registry, const command::Setup& setup, const ClientLimits& limits);

}  // namespace pathlyra::ai
