// The real trace tool with many hops' probes out at once, through chains of namespaces: silent hops and a
// lossy router come out as a one-at-a-time trace shows them, in hop order.
#include <gtest/gtest.h>

#include "support/netns.hpp"
#include "support/trace_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;

const std::string kTool = std::string(PATHLYRA_BINARY_DIR) + "/src/shell/pathlyra-tracert";

class RouteTraceWindow : public ::testing::TestWithParam<std::string>, protected test_support::TraceRecorder {
  protected:
    void SetUp() override { ASSERT_TRUE(open()); }
    std::unique_ptr<test_support::NetnsChain> make_chain(int routers) {
        return test_support::NetnsChain::create(routers, why_not, GetParam());
    }
    Result<std::vector<TraceHop>> trace(const test_support::NetnsChain& chain, std::uint32_t hops,
                                        std::uint64_t timeout_ms) {
        Result<std::vector<TraceHop>> out = fail(std::string("not run"));
        chain.run_client(
            [&] { out = TraceRecorder::trace(kTool, chain.server_address(), hops, timeout_ms); });
        return out;
    }
    // The hop numbers of the hop events, in the order they came.
    std::vector<std::uint32_t> event_hops() {
        std::vector<std::uint32_t> hops;
        for (const auto& event : received())
            if (event["phase"] == "hop") hops.push_back(event["hop"].get<std::uint32_t>());
        return hops;
    }

    std::string why_not;
};

TEST_P(RouteTraceWindow, SilentFarEndGivesEveryHopInOrder) {
    auto chain = make_chain(3);
    if (!chain) GTEST_SKIP() << why_not;
    chain->server_echo(false);
    // More hops than one window holds, so the window moves on while earlier hops still wait.
    constexpr std::uint32_t kHops = 20;
    auto hops = trace(*chain, kHops, 300);
    ASSERT_TRUE(hops) << hops.error();
    ASSERT_EQ(hops->size(), kHops);
    for (std::uint32_t i = 0; i < kHops; ++i) {
        const TraceHop& hop = (*hops)[i];
        EXPECT_EQ(hop.hop, i + 1);
        if (i < 3) {
            EXPECT_EQ(hop.address, chain->router_address(static_cast<int>(i) + 1));
            EXPECT_EQ(hop.rtt_samples_ms.size(), 3u);
            EXPECT_EQ(hop.status, "ok");
        } else {
            EXPECT_EQ(hop.address, "*");
            EXPECT_EQ(hop.timeout_count, 3);
            EXPECT_EQ(hop.status, "timeout");
        }
    }
    std::vector<std::uint32_t> expected(kHops);
    for (std::uint32_t i = 0; i < kHops; ++i) expected[i] = i + 1;
    EXPECT_EQ(event_hops(), expected);
    EXPECT_EQ(received().back()["phase"], "done");
    EXPECT_EQ(received().back()["reached"], false);
}

TEST_P(RouteTraceWindow, LossyRouterKeepsItsOneAnswerAndTheTraceEndsAtTheServer) {
    auto chain = make_chain(3);
    if (!chain) GTEST_SKIP() << why_not;
    std::string name = chain->client().substr(0, chain->client().size() - 2);
    auto lossy = test_support::run_net_script("netns_chain.sh", {"lossy", name, "2"});
    ASSERT_TRUE(lossy);
    if (lossy->exit_code != 0) GTEST_SKIP() << "nftables unavailable: " << lossy->standard_error;
    auto hops = trace(*chain, 30, 300);
    ASSERT_TRUE(hops) << hops.error();
    // The server is hop 4; the hops past it that were already asked answer too, and are left out.
    ASSERT_EQ(hops->size(), 4u);
    // r2's counter passes the first of its three time-exceeded messages and drops the other two.
    EXPECT_EQ((*hops)[1].address, chain->router_address(2));
    EXPECT_EQ((*hops)[1].rtt_samples_ms.size(), 1u);
    EXPECT_EQ((*hops)[1].timeout_count, 2);
    EXPECT_EQ((*hops)[1].status, "ok");
    for (std::size_t i : {0u, 2u, 3u}) {
        EXPECT_EQ((*hops)[i].rtt_samples_ms.size(), 3u) << i;
        EXPECT_EQ((*hops)[i].timeout_count, 0) << i;
    }
    EXPECT_EQ((*hops)[3].address, chain->server_address());
    EXPECT_EQ(event_hops(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(received().back()["reached"], true);
}

INSTANTIATE_TEST_SUITE_P(Sockets, RouteTraceWindow, ::testing::Values("0 2147483647", ""),
                         [](const auto& info) {
                             return info.param.empty() ? "RawSocket" : "DatagramSocket";
                         });

}  // namespace
