#pragma once
// The run slots of the route trace and the route probe: a newer start supersedes, a stop ends the run and
// kills the trace tool's process group.
#include <mutex>

#include "core/run_slot.hpp"

namespace pathlyra::route {

struct RouteTraceState {
    RunSlot runs;
};

struct RouteProbeState {
    std::mutex control;  // held while a launch begins its run and while a stop ends one
    RunSlot runs;
};

}  // namespace pathlyra::route
