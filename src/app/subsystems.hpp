#pragma once
// The list of subsystems the program is made of. A new subsystem adds one line to install_subsystems.
#include "command/registry.hpp"

namespace pathlyra::app {

// Installs every subsystem's states, commands and events. States are registered in this order:
// AiSecretsState, SpeedTestState, LatencyTestState, ResourceMonitorState, RouteTraceState,
// RouteProbeState, LiveStreamState, LoginState (the store's own state follows once the store has opened).
void install_subsystems(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::app
