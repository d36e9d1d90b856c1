#pragma once
// Built in one place for the start commands and the AI layer, so that either's run supersedes the other's.
#include "core/result.hpp"

namespace pathlyra::command {
class Handle;
}

namespace pathlyra::route {

struct RouteTraceContext;
struct RouteProbeContext;

// The registered states with the environment's tool, clock and probe settings, or the first state missing.
// A context holds references: the registry keeps every state until the core has stopped the runs.
Result<RouteTraceContext> route_trace_context(const command::Handle& handle);
Result<RouteProbeContext> route_probe_context(const command::Handle& handle);

}  // namespace pathlyra::route
