// The probe's commands as the interface calls them: the start answers null at once and the run's outcome
// comes as events; the stop answers null whether a run goes or not.
#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "route/install.hpp"
#include "route/probe_flow.hpp"
#include "route/trace_target.hpp"
#include "store/store_startup.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

TEST(RouteProbeCommands, StartAnswersNullAndTheRunReportsThroughEvents) {
    test_support::TempDir dir;
    test_support::CommandHarness h;
    json::Json deployment{{"captureHelper", (dir.path() / "absent-helper").string()},
                          {"routeProbeDefaultTarget", "127.0.0.1"}};
    command::Setup setup{&deployment};
    auto store = store::init_data_store(dir.path() / "data");
    ASSERT_TRUE(store.has_value()) << store.error();
    h.states.add(*store);
    route::install(h.registry, setup);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json::Json> events;
    h.events.listen(std::string(route::kRouteProbeEvent), [&](const json::Json& payload) {
        std::lock_guard lock(mutex);
        events.push_back(payload);
        changed.notify_all();
    });
    auto idle_stop = h.call("stop_route_probe");  // nothing runs: nothing happens
    ASSERT_TRUE(idle_stop) << idle_stop.error();
    EXPECT_EQ(idle_stop->text, "null");
    // A target the trace refuses fails the start with the trace's text, and no run begins: the first event
    // is the next start's.
    auto refused = h.call("start_route_probe", R"({"target":"127.0.0.1\u0000evil","destPort":null})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), route::kControlCharacterTargetText);
    auto started = h.call("start_route_probe", R"({"target":null,"destPort":null})");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->text, "null");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !events.empty(); }));
    EXPECT_EQ(events[0]["phase"], "error");
    // The deployment's default target, and the helper it names, which cannot be started: said as such.
    EXPECT_TRUE(events[0]["message"].get<std::string>().starts_with(
        "ICMP 嗅探器启动失败（请确认 Npcap 已安装）: 无法启动抓包助手 pathlyra-capture（" +
        (dir.path() / "absent-helper").string()))
        << events[0].dump();
    EXPECT_EQ(events.size(), 1u);
    lock.unlock();
    auto stop = h.call("stop_route_probe");
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_EQ(stop->text, "null");
}

// The trace page starts from the deployment's targets: the web site of the trace targets and the probe's
// default, each trimmed; none is built in. A value that is not text or that no tool may be given is left
// out, and the log names its setting, never the value.
TEST(RouteProbeCommands, TheDefaultTargetsAreTheDeploymentsThatPassTheTargetCheck) {
    const std::string fast_key = "routeTraceTargetHosts.百度";
    const std::string probe_key = "routeProbeDefaultTarget";
    const std::string longest(253, 'a');
    struct Case {
        json::Json deployment;
        std::string fast, probe;
        std::vector<std::string> left_out;  // the settings the log names
    } cases[] = {
        {{{"routeTraceTargetHosts", {{"DNS", "192.0.2.53"}, {"百度", " web.example "}}},
          {"routeProbeDefaultTarget", " live.example\t"}},
         "web.example",
         "live.example",
         {}},
        {json::Json::object(), "", "", {}},
        {{{"routeTraceTargetHosts", {{"DNS", "192.0.2.53"}}}, {"routeProbeDefaultTarget", " "}}, "", "", {}},
        {{{"routeTraceTargetHosts", {{"DNS", "192.0.2.53"}, {"百度", 7}}}, {"routeProbeDefaultTarget", true}},
         "",
         "",
         {fast_key, probe_key}},
        {{{"routeTraceTargetHosts", {{"百度", std::string(300 * 1024, 'a')}}},
          {"routeProbeDefaultTarget", std::string("127.0.0.1\0evil", 14)}},
         "",
         "",
         {fast_key, probe_key}},
        {{{"routeTraceTargetHosts", {{"百度", "-i lo"}}}, {"routeProbeDefaultTarget", "/etc/passwd"}},
         "",
         "",
         {fast_key, probe_key}},
        {{{"routeTraceTargetHosts", {{"百度", longest}}}, {"routeProbeDefaultTarget", longest + "a"}},
         longest,
         "",
         {probe_key}},
        {{{"routeTraceTargetHosts", "web.example"}, {"routeProbeDefaultTarget", "192.0.2.9\n"}},
         "",
         "192.0.2.9",
         {"routeTraceTargetHosts"}},
    };
    test_support::TempDir dir;
    ASSERT_TRUE(log::open_log(dir.path() / "log"));
    const auto log_file = dir.path() / "log" / std::string(log::kLogFileName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deployment.dump().substr(0, 120));
        const std::size_t logged_before = test_support::read_file(log_file).size();
        test_support::CommandHarness h;
        command::Setup setup{&c.deployment};
        route::install(h.registry, setup);
        auto answer = h.call("get_default_route_targets");
        ASSERT_TRUE(answer) << answer.error();
        // Compared whole, shown cut: a wrong answer may carry the 300 KB value.
        EXPECT_TRUE(*json::parse(answer->text) ==
                    (json::Json{{"fastTarget", c.fast}, {"probeTarget", c.probe}}))
            << answer->text.substr(0, 200);

        std::vector<std::string> left_out;
        std::istringstream lines(test_support::read_file(log_file).substr(logged_before));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("default route target ");
            if (at == std::string::npos) continue;
            const auto key = line.substr(at + 21);
            left_out.push_back(key.substr(0, key.find(' ')));
            for (const char* value : {"evil", "-i lo", "passwd", "aaaa"})
                EXPECT_EQ(line.find(value), std::string::npos) << line;
        }
        EXPECT_EQ(left_out, c.left_out);
    }
    log::close_log();
}

}  // namespace
