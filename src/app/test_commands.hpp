#pragma once
// The two commands that test programs answer in front of the dispatcher, so that a round trip and an event
// can be proved through a real bridge: test_echo answers its arguments as compact JSON; test_emit emits
// "payload" (null when absent) as the event called "name". They are never part of the command table.
#include <optional>
#include <string_view>

#include "command/dispatcher.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kTestEmitNeedsNameText = "test_emit needs the event's name";

// The answer of a test command, or nothing when the name is not one of them.
std::optional<command::CommandAnswer> answer_test_command(EventBus& events, std::string_view name,
                                                          const json::Json& arguments);

}  // namespace pathlyra::app
