// The real trace tool through a chain of namespaces: client - r1 - r2 - server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/netns.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace std::chrono_literals;

const std::string kTool = std::string(PATHLYRA_BINARY_DIR) + "/src/shell/pathlyra-tracert";

// Whether a trace tool whose command line holds `needle` still runs inside namespace `ns`. Other tests
// trace the same addresses in namespaces of their own at the same time, so the namespace is compared too.
bool tool_running_with(const std::string& needle, const std::string& ns) {
    struct stat wanted {};
    if (::stat(("/var/run/netns/" + ns).c_str(), &wanted) != 0) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = test_support::read_file(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find("pathlyra-tracert") == std::string::npos ||
            cmdline.find(needle) == std::string::npos)
            continue;
        struct stat in {};
        if (::stat((entry.path() / "ns" / "net").c_str(), &in) != 0 || in.st_ino != wanted.st_ino ||
            in.st_dev != wanted.st_dev)
            continue;
        pid_t pid = 0;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc() &&
            test_support::process_alive(pid))
            return true;
    }
    return false;
}

class RouteTraceChain : public ::testing::TestWithParam<std::string>, protected test_support::TraceRecorder {
  protected:
    void SetUp() override {
        std::string why_not;
        chain = test_support::NetnsChain::create(2, why_not, GetParam());
        if (!chain) GTEST_SKIP() << why_not;
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error();
    }
    Result<std::vector<TraceHop>> trace(const std::string& target, std::uint64_t timeout_ms) {
        Result<std::vector<TraceHop>> out = fail(std::string("not run"));
        chain->run_client([&] { out = TraceRecorder::trace(kTool, target, 30, timeout_ms); });
        return out;
    }

    std::unique_ptr<test_support::NetnsChain> chain;
};

TEST_P(RouteTraceChain, FindsBothRoutersAndTheServer) {
    auto hops = trace(chain->server_address(), 1000);
    ASSERT_TRUE(hops) << hops.error();
    ASSERT_EQ(hops->size(), 3u);
    const std::vector<std::string> expected{chain->router_address(1), chain->router_address(2),
                                            chain->server_address()};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*hops)[i].hop, i + 1);
        EXPECT_EQ((*hops)[i].address, expected[i]);
        EXPECT_EQ((*hops)[i].status, "ok");
        EXPECT_EQ((*hops)[i].rtt_samples_ms.size(), 3u);
    }
    auto seen = received();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back()["phase"], "done");
    EXPECT_EQ(seen.back()["reached"], true);
    EXPECT_EQ(seen.back()["total_hops"], 3);
}

TEST_P(RouteTraceChain, StopEndsTheToolWhileItWaits) {
    chain->server_echo(false);
    const std::string target = chain->server_address();
    auto running = std::async(std::launch::async, [&] { return trace(target, 60000); });
    // Both routers answer at once; the server keeps the tool waiting.
    for (int i = 0; i < 6000 && received().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(received().size(), 2u);
    ASSERT_TRUE(tool_running_with(target, chain->client()));
    auto stopped_at = std::chrono::steady_clock::now();
    state.runs.stop();
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kTraceCancelledText);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 30s);  // well before the tool's own 60 s wait
    EXPECT_FALSE(tool_running_with(target, chain->client()));
}

// The client's ICMP sockets: unprivileged datagram sockets allowed, or only the raw socket of a root tool.
INSTANTIATE_TEST_SUITE_P(Sockets, RouteTraceChain, ::testing::Values("0 2147483647", ""),
                         [](const auto& info) {
                             return info.param.empty() ? "RawSocket" : "DatagramSocket";
                         });

// Run as an unprivileged user: the tool fails with an exit code of its own and one line saying what to run,
// which the trace shows after its own words; with cap_net_raw alone it works.
TEST(RouteTraceTool, WithoutRightsSaysWhatToRun) {
    std::string why_not;
    auto chain = test_support::NetnsChain::create(1, why_not);
    if (!chain) GTEST_SKIP() << why_not;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    test_support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto copy = dir.path() / "pathlyra-tracert";
    std::filesystem::copy_file(kTool, copy);
    ::chmod(copy.c_str(), 0755);
    const std::vector<std::string> drop{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto as_nobody = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"netns", "exec", chain->client()});
        arguments.insert(arguments.end(), drop.begin(), drop.end());
        arguments.insert(arguments.end(), {copy.string(), "-w", "500", chain->server_address()});
        return platform::run_child({"ip", arguments, {}, 20s});
    };
    auto refused = as_nobody({});
    ASSERT_TRUE(refused);
    if (refused->standard_error.find("setpriv") != std::string::npos) GTEST_SKIP() << refused->standard_error;
    EXPECT_EQ(refused->exit_code, kTracertNoIcmpRightExitCode);
    EXPECT_TRUE(refused->standard_output.empty());
    const std::string said = refused->standard_error;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("net.ipv4.ping_group_range"), std::string::npos) << said;
    EXPECT_NE(said.find("sudo setcap cap_net_raw+ep " + copy.string()), std::string::npos) << said;

    // The trace, as the page gets it, names the missing right instead of blaming the target or the line.
    auto wrapper = dir.path() / "as-nobody";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nexec";
        for (const auto& word : drop) out << ' ' << word;
        out << ' ' << copy.string() << " \"$@\"\n";
    }
    ::chmod(wrapper.c_str(), 0755);
    test_support::TraceRecorder recorder;
    ASSERT_TRUE(recorder.open());
    Result<std::vector<TraceHop>> shown = fail(std::string("not run"));
    chain->run_client([&] { shown = recorder.trace(wrapper.string(), chain->server_address(), 30, 500); });
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), std::string(kNoIcmpRightText) + said.substr(0, said.size() - 1));

    auto granted = platform::run_child({"setcap", {"cap_net_raw+ep", copy.string()}, {}, 10s});
    if (!granted || granted->exit_code != 0) GTEST_SKIP() << "setcap unavailable";
    auto traced = as_nobody({});
    ASSERT_TRUE(traced);
    EXPECT_EQ(traced->exit_code, 0) << traced->standard_error;
    EXPECT_NE(traced->standard_output.find("  2    "), std::string::npos) << traced->standard_output;
    EXPECT_NE(traced->standard_output.find("Trace complete."), std::string::npos);
}

}  // namespace
