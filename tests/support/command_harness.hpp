#pragma once
// A registry, its dispatcher, a pool and the sync lanes, as the core wires them, for tests that invoke
// commands and wait for the one answer.
#include <chrono>
#include <future>
#include <string_view>

#include "command/dispatcher.hpp"
#include "command/registry.hpp"
#include "command/serial_lanes.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/task_pool.hpp"

namespace pathlyra::test_support {

struct CommandHarness {
    pathlyra::EventBus events;
    pathlyra::command::StateRegistry states;
    pathlyra::command::Registry registry{states};
    pathlyra::TaskPool pool{pathlyra::TaskPool::Limits{.workers = 2}};
    pathlyra::command::SerialLanes lanes;
    pathlyra::command::Dispatcher dispatcher{registry, pathlyra::command::Handle(events, states, pool),
                                             lanes};

    // Invokes and waits for the one answer, whether the command is sync or async.
    pathlyra::command::CommandAnswer call_with(std::string_view name,
                                               pathlyra::command::InvokeArguments arguments) {
        auto answered = std::make_shared<std::promise<pathlyra::command::CommandAnswer>>();
        auto future = answered->get_future();
        dispatcher.invoke(name, std::move(arguments), [answered](pathlyra::command::CommandAnswer answer) {
            answered->set_value(std::move(answer));
        });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::unexpected(std::string("no answer within 30 s"));
        return future.get();
    }
    pathlyra::command::CommandAnswer call(std::string_view name, std::string_view json_text = "{}") {
        auto arguments = pathlyra::json::parse(json_text);
        if (!arguments) return std::unexpected("test arguments are not JSON: " + arguments.error());
        return call_with(name, pathlyra::command::InvokeArguments(*arguments));
    }
};

}  // namespace pathlyra::test_support
