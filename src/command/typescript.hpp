#pragma once
// The interface's typed wrappers, written from the registry's declarations: one interface per record,
// the argument and answer types of every command, the payload type of every event.
#include <string>

#include "command/registry.hpp"

namespace pathlyra::command {

std::string render_typescript(const Registry& registry);

}  // namespace pathlyra::command
