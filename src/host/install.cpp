#include "host/install.hpp"

#include "host/resource_monitor_state.hpp"

namespace pathlyra::host {

void install(command::Registry& registry, const command::Setup&) {
    registry.states().add(std::make_shared<ResourceMonitorState>());
}

}  // namespace pathlyra::host
