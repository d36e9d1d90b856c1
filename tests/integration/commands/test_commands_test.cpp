// The latency and speed commands through the real dispatcher, with the system's ping tool on loopback.
#include <gtest/gtest.h>

#include <future>

#include "latency/install.hpp"
#include "latency/latency_run.hpp"
#include "speed/install.hpp"
#include "speed/speed_run.hpp"
#include "store/store_startup.hpp"
#include "support/command_harness.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// Installs the latency and speed commands over a fresh data store for each test, and keeps their
// run states at hand so that a test can begin or watch runs without going through a command.
class TestCommands : public ::testing::Test {
  protected:
    TestCommands() {
        auto opened = store::init_data_store(dir_.path());
        EXPECT_TRUE(opened);
        store_ = *opened;
        h_.states.add(store_);
        // Passes a pointer to `deployment_`, which is declared before `h_` and therefore outlives
        // the harness holding the commands.
        speed::install(h_.registry, {.deployment = &deployment_});
        latency::install(h_.registry, {});
        // Looked up after the installs; these are the states the commands work on, as the stop
        // tests rely on.
        latency_ = h_.states.find<latency::LatencyTestState>();
        speed_ = h_.states.find<speed::SpeedTestState>();
    }

    command::CommandAnswer call(std::string_view name, std::string_view arguments) {
        return h_.call(name, arguments);
    }

    // Nothing listens there: the speed test's default addresses only have to be complete.
    json::Json deployment_ = json::Json::object({{"speedTestServer", "127.0.0.1"}});
    // Declared before the harness and the store, so the folder is destroyed after both.
    test_support::TempDir dir_;
    test_support::CommandHarness h_;
    std::shared_ptr<store::DataStoreState> store_;
    std::shared_ptr<latency::LatencyTestState> latency_;
    std::shared_ptr<speed::SpeedTestState> speed_;
};

TEST_F(TestCommands, LatencyTestPingsLoopbackWithTheSystemTool) {
    auto answer = call("start_latency_test",
                       R"({"sites":[{"name":"本机","url":"127.0.0.1"}],"requestCount":2,"timeoutSecs":1})");
    ASSERT_TRUE(answer) << answer.error();
    auto results = json::parse(answer->text);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0]["packet_loss_pct"], 0);
    EXPECT_GT((*results)[0]["avg_ms"].get<double>(), 0);
    // One row for the site, although two pings were requested.
    EXPECT_EQ(test_support::sqlite_rows(store_->db_path, "SELECT target, status FROM latency_samples"),
              (std::vector<std::vector<std::string>>{{"127.0.0.1", "ok"}}));
}

TEST_F(TestCommands, SiteListThatDoesNotReadIsRefusedBeforeAnyPing) {
    auto answer = call("start_latency_test", R"({"sites":[{"name":"x"}],"requestCount":1,"timeoutSecs":1})");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("missing field `url`"), std::string::npos) << answer.error();
    // No run row may exist: the arguments are rejected before a run is recorded.
    EXPECT_EQ(test_support::sqlite_rows(store_->db_path, "SELECT count(*) FROM collection_runs"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(TestCommands, StopsEndTheirOwnRunOnly) {
    // Both runs are begun directly on the states, so no test traffic is needed to see which of
    // them a stop command ends.
    auto speed_run = speed_->runs.begin();
    auto latency_run = latency_->runs.begin();
    ASSERT_TRUE(call("stop_latency_test", "{}"));
    EXPECT_FALSE(latency_run.current());
    EXPECT_TRUE(speed_run.current());
    ASSERT_TRUE(call("stop_speed_test", "{}"));
    EXPECT_FALSE(speed_run.current());
}

TEST_F(TestCommands, StopSpeedTestEndsTheRunningStartWithItsText) {
    std::promise<command::CommandAnswer> answered;
    // The callback refers to `answered` on this stack frame, so the answer has to arrive before
    // the test returns; waiting on the future below sees to that in the normal course.
    h_.dispatcher.invoke("start_speed_test", command::InvokeArguments(*json::parse(R"({"scene":"live"})")),
                         [&](command::CommandAnswer answer) { answered.set_value(std::move(answer)); });
    // The stop must find the run begun, however long the start takes to get there.
    for (int i = 0; i < 1000 && speed_->runs.active_runs() == 0; ++i) std::this_thread::sleep_for(10ms);
    // The wait above lasts up to 1000 × 10 ms, about 10 s. A stop sent with no active run would
    // have nothing to cancel.
    ASSERT_EQ(speed_->runs.active_runs(), 1u);
    ASSERT_TRUE(call("stop_speed_test", "{}"));
    auto answer = answered.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "speed test cancelled");
}

// Does not use the fixture, whose install supplies a deployment with a server; here the options
// stay empty, so the start has no address to fall back on.
TEST(SpeedTestCommand, WithoutTheServerSettingStartAnswersAtOnce) {
    test_support::TempDir dir;
    auto opened = store::init_data_store(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    test_support::CommandHarness h;
    h.states.add(*opened);
    speed::install(h.registry, {});
    auto answer = h.call("start_speed_test", R"({"scene":"live"})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "未配置测速服务器：请在 pathlyra.json 中设置 speedTestServer");
}

}  // namespace
