/*
 * Gathers the states registered on a command handle into the context that a trace or a probe runs
 * on. Both functions ask for their three states in one call and pass its error on unchanged.
 */
#include "route/route_contexts.hpp"

#include "command/registry.hpp"
#include "route/route_probe.hpp"
#include "route/route_trace.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::route {

Result<RouteTraceContext> route_trace_context(const command::Handle& handle) {
    auto states =
        handle.states().require_all<store::DataStoreState, RouteTraceState, RouteTraceEnvironment>();
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    return RouteTraceContext{handle.events(), *store, *state, environment->tool, environment->clock};
}

Result<RouteProbeContext> route_probe_context(const command::Handle& handle) {
    auto states =
        handle.states().require_all<store::DataStoreState, RouteProbeState, RouteProbeEnvironment>();
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    // The environment goes in as a shared pointer, so a probe's tasks keep it alive.
    return RouteProbeContext{handle.events(), *store, *state, handle.tasks(), environment};
}

}  // namespace pathlyra::route
