#include "app/test_commands.hpp"

#include <string>

#include "core/json/json.hpp"

namespace pathlyra::app {

std::optional<command::CommandAnswer> answer_test_command(EventBus& events, std::string_view name,
                                                          const json::Json& arguments) {
    if (name == "test_echo") return command::CommandAnswer(command::JsonText{json::dump(arguments)});
    if (name != "test_emit") return std::nullopt;
    auto event = arguments.find("name");
    if (!arguments.is_object() || event == arguments.end() || !event->is_string()) {
        return command::CommandAnswer(fail(std::string(kTestEmitNeedsNameText)));
    }
    auto payload = arguments.find("payload");
    auto sent = events.emit_text(event->get<std::string>(),
                                 payload == arguments.end() ? "null" : json::dump(*payload));
    if (!sent) return command::CommandAnswer(fail(sent.error()));
    return command::CommandAnswer(command::null_answer());
}

}  // namespace pathlyra::app
