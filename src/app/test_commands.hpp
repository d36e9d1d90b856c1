#pragma once
// Commands that only test programs add (the test bridge with --test-commands, the window check), so that
// a round trip, an event and the lanes can be proved through a real bridge:
//   test_echo (async) answers its arguments as compact JSON;
//   test_emit (async) emits "payload" (null when absent) as the event called "name";
//   test_wait (sync) holds its lane for "ms" milliseconds (at most ten seconds), then answers null.
#include <string_view>

#include "command/registry.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kTestEmitNeedsNameText = "test_emit needs the event's name";

void install_test_commands(command::Registry& registry);

}  // namespace pathlyra::app
