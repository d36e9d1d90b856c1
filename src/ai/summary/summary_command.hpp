#pragma once
// The command that builds a session's data summary.
#include "command/registry.hpp"

namespace pathlyra::ai::summary {

void install_summary(command::Registry& registry);

}  // namespace pathlyra::ai::summary
