#include "route/install.hpp"

#include "command/declare.hpp"
#include "core/records/route_probe_settings.hpp"
#include "route/route_states.hpp"
#include "store/data_store_state.hpp"
#include "store/settings.hpp"

namespace pathlyra::route {

void install(command::Registry& registry, const command::Setup&) {
    using namespace command;
    using enum command::Mode;
    auto trace = std::make_shared<RouteTraceState>();
    auto probe = std::make_shared<RouteProbeState>();
    registry.states().add(trace);
    registry.states().add(probe);
    registry.add_run_slot(std::shared_ptr<RunSlot>(trace, &trace->runs));
    registry.add_run_slot(std::shared_ptr<RunSlot>(probe, &probe->runs));

    add(registry, "get_route_probe_settings", sync, state<store::DataStoreState>("state"),
        [](store::DataStoreState& store) -> Result<RouteProbeSettings> {
            return store::get_cached_route_probe_settings(store);
        });
    add(registry, "set_route_probe_settings", sync, state<store::DataStoreState>("state"),
        arg<RouteProbeSettings>("settings"), &store::set_route_probe_settings);
}

}  // namespace pathlyra::route
