/*
 * Binds the start and stop commands of the speed test to a command table. Both look up the same
 * SpeedTestState through their call, which is how a stop reaches the runs that a start was given.
 */
#include "speed/speed_commands.hpp"

#include "speed/speed_test.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::speed {

void bind_speed_commands(app::CommandTable& table) {
    table.bind("start_speed_test", [](app::CommandCall& call) -> Result<app::JsonText> {
        // Without a configured server the default addresses have no host and every request fails.
        SpeedTestContext context{call.handle().events(), call.state<store::DataStoreState>(),
                                 call.state<app::SpeedTestState>(), configured_speed_test_server()};
        SpeedTestRequest request{call.arg<std::optional<std::string>>("downloadUrl"),
                                 call.arg<std::optional<std::string>>("uploadUrl"),
                                 call.arg<std::optional<std::string>>("scene")};
        // The result is turned into JSON only after the error check, since a failed one holds no
        // value to dereference.
        auto result = perform_speed_test(context, request);
        if (!result) return fail(result.error());
        return app::answer(*result);
    });
    table.bind("stop_speed_test", [](app::CommandCall& call) -> Result<app::JsonText> {
        // The answer is null whether or not a test was running.
        call.state<app::SpeedTestState>().runs.cancel_runs();
        return app::null_answer();
    });
}

}  // namespace pathlyra::speed
