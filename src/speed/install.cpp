/*
 * Registers the speed test with the command registry: its shared state and environment, a run
 * slot, the start and stop commands and the progress event. Starting builds a context from the
 * registered states and runs the test with it, while stopping reaches the same state's runs.
 */
#include "speed/install.hpp"

#include "command/declare.hpp"
#include "core/log.hpp"
#include "speed/speed_context.hpp"
#include "speed/speed_run.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::speed {

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    // Without a configured server a test that needs a default address fails at once.
    auto speed = std::make_shared<SpeedTestState>();
    speed->server = speed_test_server_from_setting(setup.setting(kSpeedTestServerSetting));
    registry.states().add(speed);
    // This aliasing pointer points at the runs member but shares ownership of the whole state, so
    // the slot keeps the state alive and acts on the same runs as stop_speed_test.
    registry.add_run_slot(std::shared_ptr<RunSlot>(speed, &speed->runs));
    auto environment = std::make_shared<SpeedTestEnvironment>(SpeedTestEnvironment{setup.clock});
    registry.states().add(environment);

    add(registry, "start_speed_test", async, handle(), state<store::DataStoreState>("dataStore"),
        state<SpeedTestState>("speedState"), arg<std::optional<std::string>>("downloadUrl"),
        arg<std::optional<std::string>>("uploadUrl"), arg<std::optional<std::string>>("scene"),
        // The states are refused before the body runs when missing; the context takes them from the registry.
        [](const Handle& handle, store::DataStoreState&, SpeedTestState&,
           std::optional<std::string> download_url, std::optional<std::string> upload_url,
           std::optional<std::string> scene) -> Result<records::SpeedTestResult> {
            // The environment is not among the command's declared states, so its absence is only
            // noticed here and ends the command with an error before anything is logged as
            // started.
            auto context = speed_test_context(handle);
            if (!context) return fail(context.error());
            log::info("speed test started");
            auto result = perform_speed_test(
                *context, {std::move(download_url), std::move(upload_url), std::move(scene)});
            // A failed test is logged with its error and still returned to the caller, so logging
            // never changes the outcome.
            if (result)
                log::info("speed test ended: {} Mbit/s down, {} Mbit/s up", result->download_mbps,
                          result->upload_mbps);
            else
                log::info("speed test ended: {}", result.error());
            return result;
        });
    add(registry, "stop_speed_test", sync, state<SpeedTestState>("speedState"), [](SpeedTestState& state) {
        state.runs.stop();
        return Status{};
    });
    add_event<SpeedProgress>(registry, kSpeedProgressEvent);
}

}  // namespace pathlyra::speed
