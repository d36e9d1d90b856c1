/*
 * Looks up the registered states a caller needs as a pair and returns references to them. A failed
 * lookup passes its error on, so no context is half filled.
 */
#include "host/host_contexts.hpp"

#include "command/registry.hpp"
#include "host/host_environment.hpp"
#include "host/resource_monitor_state.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::host {

Result<ResourceSampling> resource_sampling(const command::Handle& handle) {
    auto states = handle.states().require_all<ResourceMonitorState, store::DataStoreState>();
    if (!states) return fail(states.error());
    auto& [monitor, store] = *states;
    return ResourceSampling{*monitor, *store};
}

Result<OpticalQueryContext> optical_query_context(const command::Handle& handle) {
    auto states = handle.states().require_all<store::DataStoreState, HostEnvironment>();
    if (!states) return fail(states.error());
    auto& [store, environment] = *states;
    // The settings are a member of the environment state and live as long as it does.
    return OpticalQueryContext{*store, environment->settings.optical};
}

}  // namespace pathlyra::host
