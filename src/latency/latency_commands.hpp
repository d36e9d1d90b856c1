#pragma once
#include "app/command_table.hpp"

namespace pathlyra::latency {

// start_latency_test, stop_latency_test.
void bind_latency_commands(app::CommandTable& table);

}  // namespace pathlyra::latency
