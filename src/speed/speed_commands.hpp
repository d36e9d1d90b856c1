#pragma once
#include "app/command_table.hpp"

namespace pathlyra::speed {

// start_speed_test, stop_speed_test. The default endpoints use the server start-up configured.
void bind_speed_commands(app::CommandTable& table);

}  // namespace pathlyra::speed
