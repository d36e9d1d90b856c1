// The probe across namespaces with the real capture helper: two equal-cost paths, a chain whose first
// router loses two of every three time-exceeded replies, and a chain whose destination never answers.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/child_process.hpp"
#include "platform/process_identity.hpp"
#include "support/netns.hpp"
#include "support/probe_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace std::chrono_literals;

class RouteProbeNetns : public ::testing::Test, protected test_support::ProbeRecorder {
  protected:
    void SetUp() override {
        if (!platform::running_as_root()) GTEST_SKIP() << "namespaces and capture need root";
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error();
    }
    // Probes `target` from namespace `ns`; the final event.
    std::optional<json::Json> probe_from(const std::string& ns, const std::string& target) {
        std::optional<json::Json> end;
        test_support::run_in_named_netns(ns, [&] {
            launch(target);
            end = wait_end(60s);
            finish();
        });
        return end;
    }
};

TEST_F(RouteProbeNetns, FindsBothEqualCostPaths) {
    std::string why_not;
    auto diamond = test_support::NetnsDiamond::create(why_not);
    if (!diamond) GTEST_SKIP() << why_not;
    // Twenty flows: all of them hashed onto one path would happen once in half a million runs.
    ASSERT_TRUE(settle_settings({.srcPortCount = 20, .maxHops = 6, .probesPerHop = 2, .fastTimeoutMs = 100}));
    auto end = probe_from(diamond->client(), test_support::NetnsDiamond::kServerAddress);
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["phase"], "done") << end->dump();
    EXPECT_EQ((*end)["uniquePaths"], 2);
    EXPECT_EQ((*end)["totalPaths"], 20);
    EXPECT_EQ((*end)["reached"], true);
    auto evaluation = received("evaluation");
    ASSERT_EQ(evaluation.size(), 1u);
    std::set<std::string> routes;
    for (const auto& path : evaluation[0]["paths"]) {
        std::string route;
        for (const auto& hop : path["hops"]) route += hop["ip"].get<std::string>() + " ";
        routes.insert(route);
        EXPECT_EQ(path["destReached"], true);
    }
    EXPECT_EQ(routes,
              (std::set<std::string>{"10.82.1.2 10.82.2.2 10.82.9.1 ", "10.82.1.2 10.82.3.2 10.82.9.1 "}));
    EXPECT_EQ(evaluation[0]["anomalyNodes"], json::Json::array());
}

TEST_F(RouteProbeNetns, BehindRateLimitedRoutersEveryFlowFindsTheServerAtItsOwnHop) {
    std::string why_not;
    auto diamond = test_support::NetnsDiamond::create(why_not, true);
    if (!diamond) GTEST_SKIP() << why_not;
    // 60 probes at a TTL against routers and a server that answer about 6 at once, then one a second: most
    // flows miss some hops, and most answers of the server are swallowed.
    ASSERT_TRUE(settle_settings({.srcPortCount = 20, .maxHops = 30, .probesPerHop = 3}));
    auto end = probe_from(diamond->client(), test_support::NetnsDiamond::kServerAddress);
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["phase"], "done") << end->dump();
    EXPECT_EQ((*end)["totalPaths"], 20);
    EXPECT_EQ((*end)["reached"], true);
    auto evaluation = received("evaluation");
    ASSERT_EQ(evaluation.size(), 1u);
    EXPECT_EQ((*end)["uniquePaths"], 2) << evaluation[0]["paths"].dump();
    EXPECT_EQ(evaluation[0]["uniquePathCount"], 2);
    // Every flow ends at the server's hop, 3: answered there, or silent there when the limit swallowed every
    // answer (a loss as measured). No flow puts the server further on behind silent hops.
    std::set<std::string> middle;
    std::size_t silent = 0, heard = 0;
    for (const auto& path : evaluation[0]["paths"]) {
        const auto& hops = path["hops"];
        ASSERT_EQ(hops.size(), 3u) << path.dump();
        if (hops[1]["ip"] != "*") middle.insert(hops[1]["ip"].get<std::string>());
        EXPECT_NE(hops[0]["ip"], test_support::NetnsDiamond::kServerAddress) << path.dump();
        EXPECT_NE(hops[1]["ip"], test_support::NetnsDiamond::kServerAddress) << path.dump();
        EXPECT_TRUE(hops[2]["ip"] == test_support::NetnsDiamond::kServerAddress || hops[2]["ip"] == "*")
            << path.dump();
        if (hops[2]["ip"] == test_support::NetnsDiamond::kServerAddress) ++heard;
        for (const auto& hop : hops)
            if (hop["ip"] == "*") {
                ++silent;
                EXPECT_EQ(hop["lossPct"], 100.0);
            }
    }
    EXPECT_EQ(middle, (std::set<std::string>{"10.82.2.2", "10.82.3.2"}));
    EXPECT_GT(heard, 0u);
    EXPECT_GT(silent, 0u) << "the routers answered every probe: their limits were lifted";
    // The events told the same: each flow's hops 1 to 3, in order, nothing past the server.
    std::map<std::string, std::vector<std::uint32_t>> by_flow;
    for (const auto& hop : received("topology"))
        by_flow[hop["pathId"].get<std::string>()].push_back(hop["hop"].get<std::uint32_t>());
    ASSERT_EQ(by_flow.size(), 20u);
    for (const auto& [flow, hops] : by_flow) EXPECT_EQ(hops, (std::vector<std::uint32_t>{1, 2, 3})) << flow;
}

TEST_F(RouteProbeNetns, FlagsTheLossyHopAndOnlyIt) {
    std::string why_not;
    auto chain = test_support::NetnsChain::create(2, why_not);
    if (!chain) GTEST_SKIP() << why_not;
    std::string name = chain->client().substr(0, chain->client().size() - 2);
    auto lossy = test_support::run_net_script("netns_chain.sh", {"lossy", name, "1"});
    ASSERT_TRUE(lossy);
    if (lossy->exit_code != 0) GTEST_SKIP() << "nftables unavailable: " << lossy->standard_error;
    // One flow: r1's counter then passes exactly one of its three time-exceeded replies.
    ASSERT_TRUE(settle_settings({.srcPortCount = 1, .maxHops = 6, .probesPerHop = 3, .fastTimeoutMs = 100}));
    auto end = probe_from(chain->client(), chain->server_address());
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["phase"], "done") << end->dump();
    auto evaluation = received("evaluation");
    ASSERT_EQ(evaluation.size(), 1u);
    const auto& hops = evaluation[0]["paths"][0]["hops"];
    ASSERT_EQ(hops.size(), 3u) << hops.dump();
    EXPECT_EQ(hops[0]["ip"], chain->router_address(1));
    EXPECT_EQ(hops[0]["lossPct"], 66.67);
    EXPECT_EQ(
        evaluation[0]["anomalyNodes"],
        (json::Json::array(
            {{{"hop", 1}, {"ip", chain->router_address(1)}, {"pathId", "P-1"}, {"reason", "丢包过高"}}})));
    EXPECT_EQ(hops[1]["isAnomaly"], false);
    EXPECT_EQ(hops[2]["ip"], chain->server_address());
    EXPECT_EQ(hops[2]["isAnomaly"], false);
}

TEST_F(RouteProbeNetns, BehindASilentDestinationEveryFlowReportsEveryHopInOrder) {
    std::string why_not;
    auto chain = test_support::NetnsChain::create(3, why_not);
    if (!chain) GTEST_SKIP() << why_not;
    // The destination drops every port-unreachable it would send: past the routers nothing answers.
    const std::string server = chain->client().substr(0, chain->client().size() - 2) + "-s";
    for (std::vector<std::string> rule :
         {std::vector<std::string>{"add", "table", "ip", "pltest_silent"},
          {"add", "chain", "ip", "pltest_silent", "out", "{ type filter hook output priority 0 ; }"},
          {"add", "rule", "ip", "pltest_silent", "out", "icmp", "type", "destination-unreachable", "drop"}}) {
        rule.insert(rule.begin(), {"netns", "exec", server, "nft"});
        auto done = platform::run_child({"ip", std::move(rule), {}, 10s});
        if (!done || done->exit_code != 0) GTEST_SKIP() << "nftables unavailable";
    }
    ASSERT_TRUE(settle_settings({.srcPortCount = 4, .maxHops = 12, .probesPerHop = 3, .fastTimeoutMs = 100}));
    auto end = probe_from(chain->client(), chain->server_address());
    ASSERT_TRUE(end);
    ASSERT_EQ((*end)["phase"], "done") << end->dump();
    EXPECT_EQ((*end)["reached"], false);
    EXPECT_EQ((*end)["uniquePaths"], 1);
    // Each flow's hops came as events in TTL order: the three routers, then nine silent hops.
    std::map<std::string, std::vector<json::Json>> by_flow;
    for (const auto& hop : received("topology")) by_flow[hop["pathId"].get<std::string>()].push_back(hop);
    ASSERT_EQ(by_flow.size(), 4u);
    for (const auto& [flow, hops] : by_flow) {
        ASSERT_EQ(hops.size(), 12u) << flow;
        for (std::size_t i = 0; i < hops.size(); ++i) {
            EXPECT_EQ(hops[i]["hop"], i + 1) << flow;
            EXPECT_EQ(hops[i]["ip"], i < 3 ? chain->router_address(int(i) + 1) : "*")
                << flow << " hop " << i + 1;
            EXPECT_EQ(hops[i]["lossPct"], i < 3 ? 0.0 : 100.0) << flow << " hop " << i + 1;
        }
    }
}

}  // namespace
