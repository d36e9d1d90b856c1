#pragma once
#include "command/registry.hpp"

namespace pathlyra::region {

// The IP region resolver, registered as a state that the trace, probe and live views share, and the
// get_ip_region command.
void install(command::Registry& registry, const command::Setup& setup);

}  // namespace pathlyra::region
