/*
 * Registers three commands that exercise the bridge. Echo and emit receive the undecoded
 * invocation and share one helper, which yields a JSON value from either a parsed value or a text
 * and refuses raw bytes. The wait command goes through the typed declaration instead, so its
 * argument is decoded before the body runs.
 */
#include "app/test_commands.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "command/declare.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"

namespace pathlyra::app {
namespace {

// The whole arguments object, whichever form it came in.
Result<json::Json> arguments_object(const command::InvokeArguments& arguments) {
    if (const auto* value = std::get_if<json::Json>(&arguments)) return *value;
    if (const auto* text = std::get_if<command::ArgumentsText>(&arguments)) return json::parse(text->text);
    return fail(std::string(command::kRawBytesFault));
}

command::CommandAnswer echo(const command::Handle&, const command::InvokeArguments& arguments) {
    auto object = arguments_object(arguments);
    if (!object) return fail(object.error());
    return command::JsonText{json::dump(*object)};
}

command::CommandAnswer emit(const command::Handle& handle, const command::InvokeArguments& arguments) {
    auto object = arguments_object(arguments);
    if (!object) return fail(object.error());
    auto event = object->find("name");
    if (!object->is_object() || event == object->end() || !event->is_string())
        return fail(std::string(kTestEmitNeedsNameText));
    auto payload = object->find("payload");
    auto sent = handle.events().emit_text(event->get<std::string>(),
                                          payload == object->end() ? "null" : json::dump(*payload));
    if (!sent) return fail(sent.error());
    return command::null_answer();
}

}  // namespace

void install_test_commands(command::Registry& registry) {
    using enum command::Mode;
    // These two entries are built by hand with an empty parameter list, since their bodies read
    // the whole arguments object rather than declared keys.
    registry.add_command({"test_echo", async, {}, "unknown", echo});
    registry.add_command({"test_emit", async, {}, "null", emit});
    command::add(registry, "test_wait", sync, command::arg<std::uint32_t>("ms"), [](std::uint32_t ms) {
        // The clamp comes before the sleep, so 60000 holds the thread for 10000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(ms, 10'000)));
        return Status{};
    });
}

}  // namespace pathlyra::app
