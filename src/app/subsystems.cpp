#include "app/subsystems.hpp"

#include "access/install.hpp"
#include "ai/install.hpp"
#include "host/install.hpp"
#include "latency/install.hpp"
#include "live/install.hpp"
#include "route/install.hpp"
#include "speed/install.hpp"
#include "store/install.hpp"

namespace pathlyra::app {

void install_subsystems(command::Registry& registry, const command::Setup& setup) {
    ai::install(registry, setup);
    speed::install(registry, setup);
    latency::install(registry, setup);
    host::install(registry, setup);
    route::install(registry, setup);
    live::install(registry, setup);
    store::install(registry, setup);
    access::install(registry, setup);
}

}  // namespace pathlyra::app
