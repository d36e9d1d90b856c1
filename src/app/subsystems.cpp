#include "app/subsystems.hpp"

#include "access/install.hpp"
#include "ai/install.hpp"
#include "host/install.hpp"
#include "latency/install.hpp"
#include "live/install.hpp"
#include "region/install.hpp"
#include "repair/install.hpp"
#include "report/install.hpp"
#include "route/install.hpp"
#include "speed/install.hpp"
#include "store/install.hpp"

namespace pathlyra::app {

void install_subsystems(command::Registry& registry, const command::Setup& setup) {
    ai::install(registry, setup);
    repair::install(registry, setup);
    speed::install(registry, setup);
    latency::install(registry, setup);
    host::install(registry, setup);
    route::install(registry, setup);
    live::install(registry, setup);
    store::install(registry, setup);
    report::install(registry, setup);
    access::install(registry, setup);
    // The IP region resolver is a state of its own; the views that show regions find it when they run.
    region::install(registry, setup);
}

}  // namespace pathlyra::app
