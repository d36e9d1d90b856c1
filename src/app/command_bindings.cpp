#include "app/command_bindings.hpp"

#include "latency/latency_commands.hpp"
#include "speed/speed_commands.hpp"
#include "store/store_commands.hpp"

namespace pathlyra::app {

void bind_all_commands(CommandTable& table) {
    // Each subsystem adds the call of its bind_<subsystem>_commands(table) here.
    store::bind_store_commands(table);
    latency::bind_latency_commands(table);
    speed::bind_speed_commands(table);
}

}  // namespace pathlyra::app
