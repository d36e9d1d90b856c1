#pragma once
// The run slots of the route trace and the route probe: a newer start supersedes, a stop ends the run and
// kills the trace tool's process group.
#include "core/run_slot.hpp"

namespace pathlyra::route {

struct RouteTraceState {
    RunSlot runs;
};

struct RouteProbeState {
    RunSlot runs;
};

}  // namespace pathlyra::route
