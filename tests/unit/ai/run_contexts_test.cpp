// The measurements' run contexts as each subsystem builds them for its pages' commands and the AI layer: the
// same states, settings and surroundings, so a run started either way is stopped or superseded by the other.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ai/service/service_settings.hpp"
#include "app/subsystems.hpp"
#include "core/json/text_reader.hpp"
#include "host/host_contexts.hpp"
#include "host/host_environment.hpp"
#include "host/resource_monitor_state.hpp"
#include "latency/latency_context.hpp"
#include "latency/latency_run.hpp"
#include "route/route_contexts.hpp"
#include "route/route_probe.hpp"
#include "route/route_trace.hpp"
#include "speed/speed_context.hpp"
#include "speed/speed_run.hpp"
#include "support/command_harness.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;

// Installs the subsystems with a small deployment and a manual clock but leaves the data store
// out, so a test chooses whether the store exists. Setup receives the addresses of deployment_ and
// clock_. They are declared before harness_ and therefore destroyed after it, as is the folder
// that holds the store's file; keep that order.
class RunContexts : public ::testing::Test {
  protected:
    RunContexts() {
        deployment_ =
            *json::parse(R"({"routeProbeDefaultTarget": "probe.test", "opticalServer": "optical.test",
                                       "speedTestServer": "speed.test", "aiGatewayHost": "127.0.0.1:9000"})");
        command::Setup setup;
        setup.deployment = &deployment_;
        setup.clock = &clock_;
        setup.tool_folder = "/opt/pathlyra";
        app::install_subsystems(harness_.registry, setup);
    }
    // The context builders look the store up when they are called, so opening it after the
    // subsystems were installed is early enough.
    void open_store() {
        harness_.states.add(std::make_shared<store::DataStoreState>((dir_ / "history.db").string(), clock_));
    }
    // Each call makes a new handle over the same events, states and pool, so contexts built from
    // different handles still meet in the same registered states.
    command::Handle handle() { return command::Handle(harness_.events, harness_.states, harness_.pool); }

    test_support::TempDir dir_;
    test_support::ManualClock clock_{1'700'000'000'000};
    json::Json deployment_;
    test_support::CommandHarness harness_;
};

TEST_F(RunContexts, CarryTheDeploymentsSettingsAndTheCoresClock) {
    open_store();
    auto trace = route::route_trace_context(handle());
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_EQ(trace->tool, "/opt/pathlyra/pathlyra-tracert");
    // Compares addresses: the context must hold this very clock, not another one that happens to
    // show the same time.
    EXPECT_EQ(trace->clock, &clock_);

    auto probe = route::route_probe_context(handle());
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->environment->default_target, "probe.test");
    EXPECT_EQ(probe->environment->clock, &clock_);

    auto latency = latency::latency_test_context(handle());
    ASSERT_TRUE(latency) << latency.error();
    EXPECT_EQ(latency->clock, &clock_);

    auto speed = speed::speed_test_context(handle());
    ASSERT_TRUE(speed) << speed.error();
    EXPECT_EQ(speed->server.host, "speed.test");
    EXPECT_EQ(speed->clock, &clock_);

    auto optical = host::optical_query_context(handle());
    ASSERT_TRUE(optical) << optical.error();
    EXPECT_EQ(optical->settings.server, "optical.test");

    auto services = handle().states().require<ai::AiServiceSettings>();
    ASSERT_TRUE(services) << services.error();
    // The deployment gives a bare host and port; the setting has gained a scheme in front and /v1
    // behind.
    EXPECT_EQ((*services)->gateway_base_url, "http://127.0.0.1:9000/v1");
}

// A run begun through a context is ended by the page's stop command: both hold the one run slot.
TEST_F(RunContexts, RunsBegunThroughThemAreStoppedByThePagesCommands) {
    open_store();
    struct Case {
        const char* stop_command;
        // The explicit RunSlot& return type matters, since a lambda would otherwise deduce a value
        // and return a copy. The context is a temporary that is gone when the lambda returns, so
        // the reference holds because the slot belongs to the registered state and not to the
        // context.
        std::function<RunSlot&()> slot;
    } cases[] = {
        {"stop_route_trace", [&]() -> RunSlot& { return route::route_trace_context(handle())->state.runs; }},
        {"stop_route_probe", [&]() -> RunSlot& { return route::route_probe_context(handle())->state.runs; }},
        {"stop_latency_test",
         [&]() -> RunSlot& { return latency::latency_test_context(handle())->state.runs; }},
        {"stop_speed_test", [&]() -> RunSlot& { return speed::speed_test_context(handle())->state.runs; }},
    };
    for (const auto& c : cases) {
        // The run has to be current before the stop command is called, otherwise the final check
        // would pass without the command doing anything.
        auto run = c.slot().begin();
        ASSERT_TRUE(run.current()) << c.stop_command;
        ASSERT_TRUE(harness_.call(c.stop_command)) << c.stop_command;
        EXPECT_FALSE(run.current()) << c.stop_command;
    }
    // Sampling is checked by identity instead: its monitor must be the object registered in the
    // states.
    auto sampling = host::resource_sampling(handle());
    ASSERT_TRUE(sampling) << sampling.error();
    EXPECT_EQ(&sampling->monitor, harness_.states.find<host::ResourceMonitorState>().get());
}

// open_store is not called here. Each of the six builders must hand back the lookup's error with
// exactly this text, the optical query included.
TEST_F(RunContexts, NameTheMissingStoreBeforeItOpens) {
    const std::string missing = "state DataStoreState is not registered";
    EXPECT_EQ(route::route_trace_context(handle()).error(), missing);
    EXPECT_EQ(route::route_probe_context(handle()).error(), missing);
    EXPECT_EQ(latency::latency_test_context(handle()).error(), missing);
    EXPECT_EQ(speed::speed_test_context(handle()).error(), missing);
    EXPECT_EQ(host::resource_sampling(handle()).error(), missing);
    EXPECT_EQ(host::optical_query_context(handle()).error(), missing);
}

}  // namespace
