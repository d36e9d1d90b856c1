/*
 * Looks up the shared states a measurement needs and binds them into the context its run function
 * takes. Each function lists the state types once, gets either all of them or the error of the
 * first one missing, and unpacks them by position. The names in a structured binding must
 * therefore follow the order of the type list.
 */
#include "ai/operation_contexts.hpp"

#include <memory>
#include <tuple>

namespace pathlyra::ai {

namespace {

// Every state of `States`, or the text of the first one missing.
template <class... States>
Result<std::tuple<std::shared_ptr<States>...>> require_all(const command::Handle& handle) {
    std::tuple<std::shared_ptr<States>...> found;
    Status all;
    // After the first failure the remaining lookups are skipped, so the error kept is the first in
    // type order and is not overwritten by a later one.
    auto take = [&]<class S>(std::shared_ptr<S>& slot) {
        if (!all) return;
        if (auto state = handle.states().template require<S>())
            slot = *state;
        else
            all = fail(state.error());
    };
    // The comma fold runs from left to right, in the order of the template arguments. If the
    // second and third types are both missing, the text names the second.
    std::apply([&](auto&... slot) { (take(slot), ...); }, found);
    if (!all) return fail(all.error());
    return found;
}

}  // namespace

Result<route::RouteTraceContext> route_trace_context(const command::Handle& handle) {
    auto states =
        require_all<store::DataStoreState, route::RouteTraceState, route::RouteTraceEnvironment>(handle);
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    return route::RouteTraceContext{handle.events(), *store, *state, environment->tool, environment->clock};
}

Result<route::RouteProbeContext> route_probe_context(const command::Handle& handle) {
    auto states =
        require_all<store::DataStoreState, route::RouteProbeState, route::RouteProbeEnvironment>(handle);
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    // The environment is handed over as the shared pointer itself, while the store and the state
    // are dereferenced. The task pool goes along because a probe is launched rather than run in
    // place.
    return route::RouteProbeContext{handle.events(), *store, *state, handle.tasks(), environment};
}

Result<latency::LatencyTestContext> latency_test_context(const command::Handle& handle) {
    auto states =
        require_all<store::DataStoreState, latency::LatencyTestState, latency::LatencyTestEnvironment>(
            handle);
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    latency::LatencyTestContext context{handle.events(), *store, *state};
    context.clock = environment->clock;
    return context;
}

Result<speed::SpeedTestContext> speed_test_context(const command::Handle& handle) {
    auto states =
        require_all<store::DataStoreState, speed::SpeedTestState, speed::SpeedTestEnvironment>(handle);
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    // The server comes from the state, but the clock and timing come from the environment and are
    // set afterwards; without these two lines the context would keep its own initial values.
    speed::SpeedTestContext context{handle.events(), *store, *state, state->server};
    context.clock = environment->clock;
    context.timing = environment->timing;
    return context;
}

Result<ResourceSampling> resource_sampling(const command::Handle& handle) {
    auto states = require_all<host::ResourceMonitorState, store::DataStoreState>(handle);
    if (!states) return fail(states.error());
    auto& [monitor, store] = *states;
    return ResourceSampling{*monitor, *store};
}

Result<OpticalQueryContext> optical_query_context(const command::Handle& handle) {
    auto states = require_all<store::DataStoreState, host::HostEnvironment>(handle);
    if (!states) return fail(states.error());
    auto& [store, environment] = *states;
    // The settings are a reference into the registered environment, not a copy, so they are valid
    // only while the registry keeps that environment.
    return OpticalQueryContext{*store, environment->settings.optical};
}

}  // namespace pathlyra::ai
