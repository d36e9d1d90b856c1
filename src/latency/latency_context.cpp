/*
 * Gathers the registered states a latency test needs into one context, failing before any test
 * begins if one is missing.
 */
#include "latency/latency_context.hpp"

#include "command/registry.hpp"
#include "latency/latency_run.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::latency {

Result<LatencyTestContext> latency_test_context(const command::Handle& handle) {
    auto states =
        handle.states().require_all<store::DataStoreState, LatencyTestState, LatencyTestEnvironment>();
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    // The context holds references, so the registered states must outlive it.
    LatencyTestContext context{handle.events(), *store, *state};
    context.clock = environment->clock;
    return context;
}

}  // namespace pathlyra::latency
