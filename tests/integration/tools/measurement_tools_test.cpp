// The measurement tools run the page's own runs: the results come back in the tool's shape, the runs are
// stored and their events sent, and a page's stop ends a tool's run as it ends the page's.
#include <gtest/gtest.h>

#include <future>

#include "ai/tools/tool.hpp"
#include "ai/tools/tool_answers.hpp"
#include "core/json/json.hpp"
#include "latency/install.hpp"
#include "route/install.hpp"
#include "support/command_harness.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai::tools {
namespace {

class MeasurementTools : public store::testing::StoreTest {
  public:
    void SetUp() override {
        StoreTest::SetUp();
        // The same state_ goes to the commands here and to the tool context in call, so both work
        // on one store.
        commands_.states.add(state_);
        command::Setup setup;
        setup.tool_folder = std::string(PATHLYRA_BINARY_DIR) + "/src/shell";
        route::install(commands_.registry, setup);
        latency::install(commands_.registry, setup);
        commands_.events.attach_window([this](std::string_view name, const std::string& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(name);
            // The payload is searched as plain text, so this relies on JSON written without spaces
            // around the colon.
            if (payload.find(R"("phase":"site_done")") != std::string::npos) ++sites_done_;
        });
    }
    Result<json::Json> call(std::string_view tool, std::string_view args) {
        ToolContext context{command::Handle(commands_.events, commands_.states, commands_.pool), *state_,
                            "s1", "live"};
        return dispatch_tool_call(registry_, tool, *json::parse(args), context);
    }
    std::size_t events_named(std::string_view name) {
        std::lock_guard lock(mutex_);
        return std::ranges::count(events_, std::string(name));
    }
    std::size_t sites_done() {
        std::lock_guard lock(mutex_);
        return sites_done_;
    }

    test_support::CommandHarness commands_;
    ToolRegistry registry_ = build_tool_registry();
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::size_t sites_done_ = 0;
};

TEST_F(MeasurementTools, LatencyTestAnswersPerSiteAsSentAndStoresTheSamples) {
    // The two sites are identical and must still give two results, not one. The unknown key
    // "extra" is ignored.
    auto result =
        call("run_latency_test",
             R"({"sites":[{"name":"本机","url":"127.0.0.1","extra":1},{"name":"本机","url":"127.0.0.1"}],)"
             R"("request_count":0})");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["site_count"], 2);
    const auto& first = (*result)["results"][0];
    EXPECT_EQ(first["site"], "本机");
    EXPECT_EQ(first["url"], "127.0.0.1");
    EXPECT_EQ(first["packet_loss_pct"], 0.0);
    EXPECT_EQ(first.size(), 7u);
    // A count of 0 is one request per site, stored under the session's scene.
    EXPECT_EQ(count("latency_samples", "scene = 'live'"), 2);
    // Two sites with one request each: the sum reads as one event per request, one per finished
    // site and one for the whole run.
    EXPECT_EQ(events_named("latency_ping"), 2u + 2u + 1u);
}

TEST_F(MeasurementTools, RouteTraceAnswersTheHopsAndEchoesTheTarget) {
    auto result = call("run_route_trace", R"({"target":" 127.0.0.1 ","max_hops":2})");
    ASSERT_TRUE(result) << result.error();
    // The answer echoes the target as the model wrote it, spaces included, while the stored row
    // below has it trimmed.
    EXPECT_EQ((*result)["target"], " 127.0.0.1 ");
    ASSERT_EQ((*result)["hops"].size(), (*result)["total_hops"].get<std::size_t>());
    const auto& hop = (*result)["hops"][0];
    EXPECT_EQ(hop["address"], "127.0.0.1");
    EXPECT_EQ(hop["status"], "ok");
    EXPECT_EQ(hop.size(), 4u);
    EXPECT_EQ(count("route_trace_results", "target = '127.0.0.1'"), 1);

    // A target that is blank after trimming, or that starts with a dash, is a failed call and not
    // an answer with no hops.
    EXPECT_EQ(call("run_route_trace", R"({"target":"  "})"), fail(std::string("目标地址不能为空")));
    EXPECT_EQ(call("run_route_trace", R"({"target":"-w 1"})"),
              fail(std::string("目标地址无效：不能以“-”或“/”开头")));
}

TEST_F(MeasurementTools, ThePagesStopEndsALatencyTestTheToolStarted) {
    // A hundred requests at most per site, 200 ms apart: long enough to be stopped after the first ping.
    auto running = std::async(std::launch::async, [&] {
        // The 5000 requests asked for are cut to 100; at 200 ms apart that is still about 20
        // seconds, ample time for the stop to arrive.
        return call("run_latency_test",
                    R"({"sites":[{"name":"本机","url":"127.0.0.1"}],"request_count":5000})");
    });
    // The wait doubles as the pause between looks, and it also ends the loop when the run finishes
    // early, so a run that fails before its first ping cannot hang the test.
    while (events_named("latency_ping") == 0 &&
           running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    ASSERT_TRUE(commands_.call("stop_latency_test"));
    EXPECT_EQ(running.get(), fail(std::string("latency test cancelled")));
    // Checked only after get has returned, when the run is over: a cancelled test leaves no
    // samples, not even those of pings already answered.
    EXPECT_EQ(count("latency_samples"), 0);
}

TEST_F(MeasurementTools, ALatencyTestOfThousandsOfSitesRunsOnlyTheFirstFew) {
    json::Json sites = json::Json::array();
    for (int i = 0; i < 5000; ++i)
        sites.push_back({{"name", "站" + std::to_string(i)}, {"url", "127.0.0.1"}});
    // This variable does not hide the namespace of the same name: before "::" only namespaces,
    // types and templates are looked up, so args::kMaxLatencySites below still works.
    std::string args = json::dump(json::Json{{"sites", sites}, {"request_count", 1}});
    auto running = std::async(std::launch::async, [&] { return call("run_latency_test", args); });
    // A run past the bound is stopped at once rather than pinging for hours.
    while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (sites_done() > args::kMaxLatencySites) {
            ASSERT_TRUE(commands_.call("stop_latency_test"));
        }
    auto result = running.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["site_count"], args::kMaxLatencySites);
    // The names count up from 0, so the last result bears the bound minus one: the first sites are
    // kept, in their order.
    EXPECT_EQ((*result)["results"].back()["site"], "站" + std::to_string(args::kMaxLatencySites - 1));
    EXPECT_EQ(sites_done(), args::kMaxLatencySites);
    EXPECT_EQ(count("latency_samples"), static_cast<std::int64_t>(args::kMaxLatencySites));
}

// A call that would outlast its limit is ended by it, and the model reads why; the caller's own stop (the
// program ending) ends it too, with the tool's own answer.
TEST_F(MeasurementTools, AToolCallEndsAtItsLimitOrItsCallersStop) {
    records::ToolCall call{
        "c1",
        "function",
        {"run_latency_test", R"({"sites":[{"name":"本机","url":"127.0.0.1"}],"request_count":100})"}};
    ToolContext context{command::Handle(commands_.events, commands_.states, commands_.pool), *state_, "s1",
                        "normal"};
    // The 100 requests need about 20 seconds, so 300 ms cuts them off. The text gives the limit as
    // a whole number, and 300 ms appears as 1, not 0.
    EXPECT_EQ(
        answer_tool_call(registry_, call, context, std::chrono::milliseconds(300)),
        (json::Json{{"error", std::string(kToolCallCutPrefix) + "1" + std::string(kToolCallCutSuffix)}}));

    EXPECT_EQ(count("latency_samples"), 0);

    std::stop_source program;
    // Set before the thread starts, because the lambda reads the context by reference.
    context.stop = program.get_token();
    // The run that was cut off has already sent pings. Without this starting count the loop below
    // would end at once and the stop could come before the second run is going.
    std::size_t pinged = events_named("latency_ping");
    auto running = std::async(std::launch::async, [&] { return answer_tool_call(registry_, call, context); });
    while (events_named("latency_ping") == pinged &&
           running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    program.request_stop();
    EXPECT_EQ(running.get(), (json::Json{{"error", "latency test cancelled"}}));
    EXPECT_EQ(count("latency_samples"), 0);
}

}  // namespace
}  // namespace pathlyra::ai::tools
