// Closing the core while tests run: every run is stopped, every answer arrives, no thread outlives the
// core and no state is used after it went (the test build runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/startup.hpp"
#include "support/speed_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

TEST(Shutdown, ClosingTheCoreWhileASpeedAndALatencyTestRun) {
    test_support::SpeedServer server;
    server.start();
    test_support::TempDir dir;
    auto settings = test_support::write_file(dir / "pathlyra.json", R"({"speedTestServer":"127.0.0.1"})");
    auto core = app::AppCore::start({settings, dir.path() / "data"});
    ASSERT_TRUE(core.has_value()) << core.error();
    ASSERT_TRUE((*core)->setup(nullptr));

    std::atomic<int> speed_events = 0, latency_events = 0;
    (*core)->events().listen("speed_progress", [&](const json::Json&) { ++speed_events; });
    (*core)->events().listen("latency_ping", [&](const json::Json&) { ++latency_events; });

    auto invoke = [&](std::string_view name, json::Json arguments) {
        auto answered = std::make_shared<std::promise<command::CommandAnswer>>();
        auto future = answered->get_future();
        (*core)->dispatcher().invoke(name, std::move(arguments), [answered](command::CommandAnswer answer) {
            answered->set_value(std::move(answer));
        });
        return future;
    };
    auto speed = invoke("start_speed_test",
                        {{"downloadUrl", server.download_url()}, {"uploadUrl", server.upload_url()}});
    auto latency = invoke("start_latency_test", {{"sites", {{{"name", "loopback"}, {"url", "127.0.0.1"}}}},
                                                 {"requestCount", 1000},
                                                 {"timeoutSecs", 1}});
    for (int i = 0; i < 6000 && (speed_events.load() == 0 || latency_events.load() == 0); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(speed_events.load(), 0);
    ASSERT_GT(latency_events.load(), 0);

    auto started = std::chrono::steady_clock::now();
    core->reset();
    // The speed test alone would go on for its 30 s of warm-up and measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s)
        << "shutting down waited for the tests to finish";

    ASSERT_EQ(speed.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(latency.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(speed.get().error(), "speed test cancelled");
    EXPECT_EQ(latency.get().error(), "latency test cancelled");
}

}  // namespace
