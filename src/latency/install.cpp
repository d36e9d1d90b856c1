/*
 * Registers the latency test with the command registry: its shared state, its environment, the
 * start, stop and default-list commands, and the ping event. A start builds its context from the
 * registered states and runs the whole test inside the command body. A stop reaches that test only
 * through the run slot in the shared state, so both commands must work on the same state object.
 */
#include "latency/install.hpp"

#include "command/declare.hpp"
#include "core/log.hpp"
#include "latency/default_sites.hpp"
#include "latency/latency_context.hpp"
#include "latency/latency_run.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::latency {

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    auto latency = std::make_shared<LatencyTestState>();
    registry.states().add(latency);
    // The aliasing pointer names the slot inside the state but shares ownership of the whole
    // state, so the slot cannot outlive the object that holds it.
    registry.add_run_slot(std::shared_ptr<RunSlot>(latency, &latency->runs));
    auto environment = std::make_shared<LatencyTestEnvironment>(LatencyTestEnvironment{setup.clock});
    registry.states().add(environment);

    add(registry, "start_latency_test", async, handle(), state<store::DataStoreState>("dataStore"),
        state<LatencyTestState>("latencyState"), arg<std::vector<records::LatencySite>>("sites"),
        arg<std::uint32_t>("requestCount"), arg<std::uint64_t>("timeoutSecs"),
        arg<std::optional<std::string>>("scene"),
        // The states are refused before the body runs when missing; the context takes them from the registry.
        [](const Handle& handle, store::DataStoreState&, LatencyTestState&,
           std::vector<records::LatencySite> sites, std::uint32_t request_count, std::uint64_t timeout_secs,
           std::optional<std::string> scene) -> Result<std::vector<records::LatencySiteResult>> {
            auto context = latency_test_context(handle);
            if (!context) return fail(context.error());
            log::info("latency test started: {} sites, {} requests each", sites.size(), request_count);
            // The list is moved away here, so its size has to be logged before this call.
            auto results = perform_latency_test(
                *context, {std::move(sites), request_count, timeout_secs, std::move(scene)});
            if (results)
                log::info("latency test ended: {} sites measured", results->size());
            else
                log::info("latency test ended: {}", results.error());
            return results;
        });
    add(registry, "stop_latency_test", sync, state<LatencyTestState>("latencyState"),
        [](LatencyTestState& state) {
            // The test notices at its next check and returns the cancelled error from its own
            // command; this one answers with success whether or not a test was running.
            state.runs.stop();
            return Status{};
        });
    add_event<LatencyPingEvent>(registry, kLatencyPingEvent);

    std::vector<std::string> missing;
    auto defaults = std::make_shared<DefaultLatencySites>(read_default_latency_sites(setup, &missing));
    registry.states().add(defaults);  // the diagnosis skill tests them when its plan names no sites
    for (const std::string& name : missing)
        log::warn("default latency site {} left out: no host for it under the setting {}", name,
                  kLatencySiteHostsSetting);
    // The closure shares the list read at install and answers with a copy, so the setup is not
    // read again for each call.
    add(registry, "get_default_latency_sites", sync,
        [defaults] { return Result<DefaultLatencySites>(*defaults); });
}

}  // namespace pathlyra::latency
