#pragma once
#include "app/command_table.hpp"

namespace pathlyra::speed {

// start_speed_test, stop_speed_test. The default endpoints come from a managed `SpeedTestServer` that
// start-up registers from the deployment's settings.
void bind_speed_commands(app::CommandTable& table);

}  // namespace pathlyra::speed
