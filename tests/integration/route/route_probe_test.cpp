// The probe run around its flows: target choice, resolution errors, a capture that cannot start, stop and
// supersede, and a probe over loopback with the real capture helper.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/process_identity.hpp"
#include "route/trace_target.hpp"
#include "store/history_fault.hpp"
#include "support/netns.hpp"
#include "support/probe_recorder.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace std::chrono_literals;

class RouteProbeRun : public ::testing::Test, protected test_support::ProbeRecorder {
  protected:
    void SetUp() override {
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error();
    }
    std::size_t stored_probes() {
        return test_support::sqlite_rows(data_store->db_path, "SELECT run_id FROM route_probe_results")
            .size();
    }
};

// The staff member learns why there is no destination: the resolver's own reason, or the setting to fill.
TEST_F(RouteProbeRun, ATargetThatCannotBeResolvedOrIsNamedNowhereEndsWithTheReason) {
    std::vector<std::string> asked;
    environment->resolve = [&](const std::string& host) -> Result<std::vector<IpAddress>> {
        asked.push_back(host);
        return fail("Name or service not known");
    };
    struct Case {
        std::optional<std::string> target;
        std::string message;
        std::vector<std::string> asked;
    } cases[] = {
        {"  nowhere.invalid  ", "目标地址解析失败: Name or service not known", {"nowhere.invalid"}},
        {std::nullopt,
         "未指定探测目标：请输入目标地址，或在 pathlyra.json 中设置 routeProbeDefaultTarget",
         {}},
        {"   ", "未指定探测目标：请输入目标地址，或在 pathlyra.json 中设置 routeProbeDefaultTarget", {}},
    };
    for (const auto& c : cases) {
        asked.clear();
        std::size_t from = received().size();
        launch(c.target);
        auto end = wait_end(60s, from);
        ASSERT_TRUE(end) << c.message;
        EXPECT_EQ(*end, (json::Json{{"phase", "error"}, {"message", c.message}}));
        EXPECT_EQ(asked, c.asked);
    }
    EXPECT_EQ(stored_probes(), 0u);
}

// What the trace refuses, the probe refuses with the same text, wherever the target came from, before the
// run begins: nothing is resolved, sent, announced or stored.
TEST_F(RouteProbeRun, RefusesWhatTheTraceRefusesBeforeAnythingIsSentOrStored) {
    std::vector<std::string> asked;
    environment->resolve = [&](const std::string& host) -> Result<std::vector<IpAddress>> {
        asked.push_back(host);
        return fail("Name or service not known");
    };
    using namespace std::string_literals;
    struct Case {
        std::optional<std::string> target;
        std::string settings_target;
        std::string default_target;
        std::string_view text;
    } cases[] = {
        // The probe would have gone to 127.0.0.1 and stored the hidden bytes as the target.
        {"127.0.0.1\0evil"s, "", "", kControlCharacterTargetText},
        {"a\tb", "", "", kControlCharacterTargetText},
        {"a\x1b[2Jb", "", "", kControlCharacterTargetText},
        {"a\x7f", "", "", kControlCharacterTargetText},
        {" -n", "", "", kOptionLikeTargetText},
        {"/d", "", "", kOptionLikeTargetText},
        {std::string(kMaxTargetBytes + 1, 'a'), "", "", kTargetTooLongText},
        {std::string(200'000, 'a'), "", "", kTargetTooLongText},
        {std::nullopt, " -x ", "", kOptionLikeTargetText},
        {"  ", "", "10.0.0.1\0x"s, kControlCharacterTargetText},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settle_settings({.target = c.settings_target}));
        environment->default_target = c.default_target;
        auto refused = launch(c.target);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error(), c.text) << (c.target ? c.target->size() : 0);
    }
    EXPECT_EQ(state.runs.active_runs(), 0u);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(stored_probes(), 0u);

    // The longest host name is taken whole and asked of the resolver.
    environment->default_target.clear();
    ASSERT_TRUE(launch(std::string(kMaxTargetBytes, 'a')));
    auto end = wait_end(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["message"], "目标地址解析失败: Name or service not known");
    EXPECT_EQ(asked, std::vector<std::string>{std::string(kMaxTargetBytes, 'a')});
}

TEST_F(RouteProbeRun, ANameWithOnlyIpv6AddressesHasNoDestination) {
    std::vector<std::string> asked;
    environment->resolve = [&](const std::string& host) -> Result<std::vector<IpAddress>> {
        asked.push_back(host);
        return std::vector<IpAddress>{*IpAddress::parse("2001:db8::1")};
    };
    // Neither the start nor the settings name a target: the built-in default is probed.
    environment->default_target = "default.example";
    ASSERT_TRUE(settle_settings({.target = "   "}));
    launch(std::string("  "));
    auto end = wait_end(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["message"], "未找到 default.example 的 IPv4 地址");
    EXPECT_EQ(asked, std::vector<std::string>{"default.example"});
}

TEST_F(RouteProbeRun, ACaptureThatCannotStartFailsTheRunAndStoresNothing) {
    environment->sniffer.helper.program = "/nonexistent/pathlyra-capture";
    launch("127.0.0.1");
    auto end = wait_end(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["phase"], "error");
    const std::string message = (*end)["message"];
    // Said as the helper that cannot start, with what to run, not as a device that cannot open.
    EXPECT_TRUE(
        message.starts_with("ICMP 嗅探器启动失败（请确认 Npcap 已安装）: 无法启动抓包助手 pathlyra-capture（"
                            "/nonexistent/pathlyra-capture: "))
        << message;
    EXPECT_TRUE(received("topology").empty());
    EXPECT_EQ(stored_probes(), 0u);
}

// The remaining tests capture on loopback: they need the capture right.
class RouteProbeLoopback : public RouteProbeRun {
  protected:
    void SetUp() override {
        if (!platform::running_as_root()) GTEST_SKIP() << "capturing needs root or cap_net_raw on the helper";
        RouteProbeRun::SetUp();
    }
    // Runs `work` in a private namespace with only its loopback; skips without namespaces.
    void in_private_netns(const std::function<void()>& work) {
        std::string why_not;
        bool ran = test_support::run_in_private_netns(
            [&] {
                work();
                finish();
            },
            why_not);
        if (!ran) GTEST_SKIP() << why_not;
    }
};

// The helper of this thread's namespace that captures for the probe; 0 when there is none.
pid_t probe_capture_helper() {
    std::string own = std::filesystem::read_symlink("/proc/thread-self/ns/net").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = test_support::read_file(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        std::error_code ignored;
        if (cmdline.find("pathlyra-capture") != std::string::npos &&
            cmdline.find("--immediate") != std::string::npos &&
            std::filesystem::read_symlink(entry.path() / "ns/net", ignored).string() == own)
            return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return 0;
}

TEST_F(RouteProbeLoopback, ReachesAtTtlOneAndStoresBeforeDone) {
    ASSERT_TRUE(settle_settings({.srcPortCount = 3, .probesPerHop = 2, .fastTimeoutMs = 100}));
    std::size_t rows_at_done = 99;
    std::atomic<std::int64_t> first_event_ms = 0;
    bus.listen(std::string(kRouteProbeEvent), [&](const json::Json& event) {
        if (!first_event_ms) first_event_ms = system_clock().now_ms();
        if (event["phase"] == "done") rows_at_done = stored_probes();
    });
    const auto started_ms = system_clock().now_ms();
    in_private_netns([&] {
        launch("127.0.0.1", 33434);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        ASSERT_EQ((*end)["phase"], "done") << end->dump();
        EXPECT_EQ(*end,
                  (json::Json{{"phase", "done"}, {"reached", true}, {"totalPaths", 3}, {"uniquePaths", 1}}));
        // The finished run ends its own capture.
        pid_t helper = probe_capture_helper();
        for (int i = 0; i < 6000 && helper; ++i) {
            std::this_thread::sleep_for(10ms);
            helper = probe_capture_helper();
        }
        EXPECT_EQ(helper, 0) << "the capture outlived its run";
    });
    EXPECT_EQ(rows_at_done, 1u);
    auto topology = received("topology");
    ASSERT_EQ(topology.size(), 3u);
    std::set<std::string> labels;
    for (const auto& hop : topology) {
        labels.insert(hop["pathId"]);
        EXPECT_EQ(hop["hop"], 1);
        EXPECT_EQ(hop["ip"], "127.0.0.1");
        EXPECT_EQ(hop["status"], "reached");
        EXPECT_EQ(hop["lossPct"], 0.0);
        EXPECT_GE(hop["srcPort"].get<int>(), 40000);
    }
    EXPECT_EQ(labels, (std::set<std::string>{"P-1", "P-2", "P-3"}));
    auto evaluation = received("evaluation");
    ASSERT_EQ(evaluation.size(), 1u);
    EXPECT_EQ(evaluation[0]["uniquePathCount"], 1);
    EXPECT_EQ(evaluation[0]["anomalyNodes"], json::Json::array());
    EXPECT_EQ(evaluation[0]["paths"].size(), 3u);
    EXPECT_EQ(evaluation[0]["paths"][0]["status"], "STABLE");

    auto rows = test_support::sqlite_rows(
        data_store->db_path,
        "SELECT r.ts_ms, r.target, r.dest_ip, r.paths_count, r.unique_paths, r.reached, r.stable_paths, "
        "r.anomalies_json IS NULL, c.status, c.module FROM route_probe_results r JOIN collection_runs c ON "
        "c.id = r.run_id");
    ASSERT_EQ(rows.size(), 1u);
    // The run's start, not the time of the write: before the run told anything.
    EXPECT_GE(std::stoll(rows[0][0]), started_ms);
    EXPECT_LE(std::stoll(rows[0][0]), first_event_ms.load());
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 1, rows[0].end()),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "3", "1", "1", "3", "1", "completed",
                                        "route_probe"}));
}

// A probe the history cannot keep still ends with its figures, and "done" tells the page why.
TEST_F(RouteProbeLoopback, TheDoneEventSaysWhenTheHistoryCouldNotKeepTheProbe) {
    ASSERT_TRUE(settle_settings({.srcPortCount = 2, .probesPerHop = 1, .fastTimeoutMs = 100}));
    std::filesystem::remove(data_store->db_path);
    in_private_netns([&] {
        launch("127.0.0.1", 33434);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        EXPECT_EQ(
            *end,
            (json::Json{{"phase", "done"},
                        {"reached", true},
                        {"totalPaths", 2},
                        {"uniquePaths", 1},
                        {"notSaved", std::string(store::kUnsavedOpen) + std::string(store::kLostWords)}}));
    });
}

TEST_F(RouteProbeLoopback, StopDuringTheProbingEndsSilently) {
    // The destination never answers: UDP to a port that is bound and silent.
    in_private_netns([&] {
        int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(33500);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(
            settle_settings({.srcPortCount = 2, .maxHops = 3, .probesPerHop = 1, .fastTimeoutMs = 100}));
        launch("127.0.0.1", 33500);
        for (int i = 0; i < 3000 && received("topology").empty(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(received("topology").empty());
        cancel_route_probe(state);
        EXPECT_FALSE(wait_end(4s));
        // A launch after the stop runs to its end: the stop never reaches it.
        launch("127.0.0.1", 33434);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["phase"], "done");
        ::close(silent);
    });
    EXPECT_EQ(received("done").size(), 1u);
    EXPECT_EQ(stored_probes(), 1u);
}

TEST_F(RouteProbeLoopback, ACaptureThatBreaksFailsTheRunAndStoresNothing) {
    in_private_netns([&] {
        int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(33501);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(
            settle_settings({.srcPortCount = 2, .maxHops = 20, .probesPerHop = 1, .fastTimeoutMs = 100}));
        launch("127.0.0.1", 33501);
        pid_t helper = 0;
        for (int i = 0; i < 3000 && !(helper = probe_capture_helper()); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(helper, 0);
        // The first probe has come: the flows are out, and their silent hops are not reported before the
        // capture breaks.
        timeval patience{5, 0};
        ASSERT_EQ(::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
        char probe[64];
        ASSERT_GT(::recv(silent, probe, sizeof probe, 0), 0);
        ::kill(helper, SIGKILL);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["phase"], "error");
        const std::string message = (*end)["message"];
        EXPECT_TRUE(message.starts_with("ICMP 嗅探器启动失败（请确认 Npcap 已安装）: 捕获异常: ")) << message;
        ::close(silent);
    });
    EXPECT_TRUE(received("evaluation").empty());
    EXPECT_EQ(stored_probes(), 0u);
}

TEST_F(RouteProbeLoopback, AnAnsweredTtlDoesNotWaitOutItsWindow) {
    // A TTL's window is 10 s + 2 × 80 ms + 600 ms: a run that waited it out could not end within 10 s.
    ASSERT_TRUE(settle_settings({.srcPortCount = 1, .probesPerHop = 3, .fastTimeoutMs = 10000}));
    in_private_netns([&] {
        launch("127.0.0.1", 33434);
        auto end = wait_end(60s);
        ASSERT_TRUE(end) << "the run waited out its TTL";
        EXPECT_EQ((*end)["phase"], "done");
    });
    // The destination answered first and the flow still sent and heard its other two probes.
    auto topology = received("topology");
    ASSERT_EQ(topology.size(), 1u);
    EXPECT_EQ(topology[0]["status"], "reached");
    EXPECT_EQ(topology[0]["lossPct"], 0.0);
}

TEST_F(RouteProbeLoopback, AFlowWhosePortIsTakenReportsItOnce) {
    in_private_netns([&] {
        int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(41000);
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        environment->pick_ports = [](std::size_t) { return std::vector<std::uint16_t>{41000, 41001}; };
        ASSERT_TRUE(settle_settings({.probesPerHop = 1, .fastTimeoutMs = 100}));
        launch("127.0.0.1", 33434);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        EXPECT_EQ(*end,
                  (json::Json{{"phase", "done"}, {"reached", true}, {"totalPaths", 2}, {"uniquePaths", 2}}));
        ::close(taken);
    });
    auto topology = received("topology");
    ASSERT_EQ(topology.size(), 2u);
    auto failed = topology[0]["pathId"] == "P-1" ? topology[0] : topology[1];
    EXPECT_EQ(failed["hop"], 0);
    EXPECT_EQ(failed["srcPort"], 41000);
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["ip"], "*");
    EXPECT_EQ(failed["lossPct"], 100.0);
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("端口绑定失败: ")) << failed.dump();
    auto evaluation = received("evaluation");
    ASSERT_EQ(evaluation.size(), 1u);
    EXPECT_EQ(evaluation[0]["paths"][1]["pathId"], "P-1");  // no hops, score 0: sorted last
    EXPECT_EQ(evaluation[0]["paths"][1]["hops"], json::Json::array());
}

TEST_F(RouteProbeLoopback, ARunThatEndsOnAFaultSaysSoToThePage) {
    in_private_netns([&] {
        environment->pick_ports = [](std::size_t) -> std::vector<std::uint16_t> {
            throw std::runtime_error("no ports today");
        };
        launch("127.0.0.1", 33434);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, (json::Json{{"phase", "error"}, {"message", "路由探测异常结束: no ports today"}}));
    });
    EXPECT_EQ(stored_probes(), 0u);
}

TEST_F(RouteProbeLoopback, ANewerLaunchSupersedesTheRunning) {
    in_private_netns([&] {
        ASSERT_TRUE(settle_settings({.srcPortCount = 1, .probesPerHop = 1, .fastTimeoutMs = 100}));
        launch("127.0.0.1", 33434);
        launch("127.0.0.1", 33435);
        auto end = wait_end(60s);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["phase"], "done");
        // Until the first run has ended too, had it gone on to its end.
        for (int i = 0; i < 2000 && state.runs.active_runs() > 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(state.runs.active_runs(), 0u);
    });
    EXPECT_EQ(received("done").size(), 1u);
    EXPECT_EQ(received("evaluation").size(), 1u);
    EXPECT_EQ(stored_probes(), 1u);
}

}  // namespace
