// The latency and speed commands through the real dispatcher, with the system's ping tool on loopback.
#include <gtest/gtest.h>

#include <future>

#include "app/command_bindings.hpp"
#include "app/dispatcher.hpp"
#include "app/states.hpp"
#include "speed/speed_test.hpp"
#include "store/store_startup.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

class TestCommands : public ::testing::Test {
  protected:
    TestCommands() : handle_(events_, states_, &pool_), dispatcher_(table_, handle_, pool_) {
        app::bind_all_commands(table_);
        auto opened = store::init_data_store(dir_.path());
        EXPECT_TRUE(opened);
        store_ = *opened;
        states_.add(store_);
        states_.add(latency_);
        states_.add(speed_);
    }

    app::CommandAnswer call(std::string_view name, std::string_view arguments) {
        std::promise<app::CommandAnswer> answered;
        auto future = answered.get_future();
        dispatcher_.invoke(name, app::InvokeArguments(*json::parse(arguments)),
                           [&](app::CommandAnswer answer) { answered.set_value(std::move(answer)); });
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }

    test_support::TempDir dir_;
    EventBus events_;
    app::StateRegistry states_;
    TaskPool pool_;
    app::CommandTable table_;
    app::AppHandle handle_;
    app::Dispatcher dispatcher_;
    std::shared_ptr<store::DataStoreState> store_;
    std::shared_ptr<app::LatencyTestState> latency_ = std::make_shared<app::LatencyTestState>();
    std::shared_ptr<app::SpeedTestState> speed_ = std::make_shared<app::SpeedTestState>();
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
    EXPECT_EQ(test_support::sqlite_rows(store_->db_path, "SELECT target, status FROM latency_samples"),
              (std::vector<std::vector<std::string>>{{"127.0.0.1", "ok"}}));
}

TEST_F(TestCommands, SiteListThatDoesNotReadIsRefusedBeforeAnyPing) {
    auto answer = call("start_latency_test", R"({"sites":[{"name":"x"}],"requestCount":1,"timeoutSecs":1})");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("missing field `url`"), std::string::npos) << answer.error();
    EXPECT_EQ(latency_->runs.value->load(), 0u);
}

TEST_F(TestCommands, StopsMoveTheirOwnCounterOnly) {
    ASSERT_TRUE(call("stop_speed_test", "{}"));
    ASSERT_TRUE(call("stop_latency_test", "{}"));
    ASSERT_TRUE(call("stop_latency_test", "{}"));
    EXPECT_EQ(speed_->runs.value->load(), 1u);
    EXPECT_EQ(latency_->runs.value->load(), 2u);
}

TEST_F(TestCommands, StopSpeedTestEndsTheRunningStartWithItsText) {
    std::promise<app::CommandAnswer> answered;
    dispatcher_.invoke("start_speed_test", app::InvokeArguments(*json::parse(R"({"scene":"live"})")),
                       [&](app::CommandAnswer answer) { answered.set_value(std::move(answer)); });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(call("stop_speed_test", "{}"));
    auto answer = answered.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "speed test cancelled");
}

}  // namespace
