/*
 * Gathers what a speed test needs from a command handle's registered states, or passes on the
 * lookup's error if that fails.
 */
#include "speed/speed_context.hpp"

#include "command/registry.hpp"
#include "speed/speed_run.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::speed {

Result<SpeedTestContext> speed_test_context(const command::Handle& handle) {
    auto states = handle.states().require_all<store::DataStoreState, SpeedTestState, SpeedTestEnvironment>();
    if (!states) return fail(states.error());
    auto& [store, state, environment] = *states;
    SpeedTestContext context{handle.events(), *store, *state, state->server};
    // Clock and timing come from the registered environment, replacing whatever the context was
    // constructed with.
    context.clock = environment->clock;
    context.timing = environment->timing;
    return context;
}

}  // namespace pathlyra::speed
