// Source ports, the probe payload and the condensing of one TTL's answers into a hop.
#include "route/probe_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace std::chrono_literals;

TEST(SourcePorts, DistinctInRangeAndAtLeastOne) {
    EXPECT_EQ(pick_source_ports(0, 1).size(), 1u);
    auto ports = pick_source_ports(20, 0);
    ASSERT_EQ(ports.size(), 20u);
    EXPECT_EQ(std::set<std::uint16_t>(ports.begin(), ports.end()).size(), 20u);
    for (auto port : ports) EXPECT_GE(port, 40000);
    EXPECT_EQ(pick_source_ports(20, 0), ports);  // the seed alone decides
    // Every port of the range can be drawn, and no more than the range holds.
    auto all = pick_source_ports(100000, 7);
    EXPECT_EQ(all.size(), 25536u);
    EXPECT_EQ(std::set<std::uint16_t>(all.begin(), all.end()).size(), 25536u);
}

TEST(SourcePorts, FirstDrawOfAKnownSeed) {
    // SplitMix64 from seed 0: the first output is 0xE220A8397B1DCDAF; its low 32 bits mod 25536 = 3903.
    EXPECT_EQ(pick_source_ports(1, 0).front(), 40000 + (0x7B1DCDAFu % 25536u));
}

TEST(ProbePayload, NamesTheFlow) {
    auto payload = build_probe_payload(0xA1B2);
    EXPECT_EQ((std::array<std::uint8_t, 8>{'P', 'L', 'Y', 'R', 0xA1, 0xB2, 0, 0}), payload);
}

TEST(ProbePayload, GrowsByOneBytePerTtlAndItsQuotedLengthGivesTheTtlBack) {
    for (std::uint32_t ttl : {1u, 2u, 30u, 255u}) {
        auto payload = probe_payload(0xA1B2, ttl);
        ASSERT_EQ(payload.size(), 7 + ttl);
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 8, build_probe_payload(0xA1B2).begin()));
        EXPECT_TRUE(std::all_of(payload.begin() + 8, payload.end(), [](auto byte) { return byte == 0; }));
        EXPECT_EQ(probe_ttl_of_udp_length(8 + payload.size()), ttl);
    }
    // Lengths no probe of ours has: shorter than the head, or past TTL 255.
    for (std::size_t length : {0u, 8u, 15u, 271u, 65535u})
        EXPECT_EQ(probe_ttl_of_udp_length(length), std::nullopt);
}

TEST(AnsweringHop, TheQuotedTtlPlacesTheAnswerUnlessItSaysNothing) {
    struct Case {
        std::uint32_t sent;
        std::uint8_t quoted;
        std::uint32_t hop;
    };
    for (auto [sent, quoted, hop] :
         std::vector<Case>{{3, 1, 3},  // answered where the TTL ran out
                           {7, 4, 4},  // sent past the destination: three hops left over
                           {5, 5, 1},  // the first hop
                           {255, 255, 1},
                           {5, 0, 5},  // a node that quotes after taking the last one off
                           {5, 6, 5},  // more left than was sent: rewritten on the way, no hop told
                           {1, 64, 1}})
        EXPECT_EQ(answering_hop(sent, quoted), hop) << sent << " " << int(quoted);
}

struct HopCase {
    const char* name;
    std::vector<int> sends_ms;
    std::vector<int> destination_ms;
    std::vector<std::pair<const char*, int>> routers_ms;
    const char* ip;
    double rtt;
    double loss;
    const char* status;
};

class CondenseHop : public ::testing::TestWithParam<HopCase> {};

TEST_P(CondenseHop, GivesTheHopOfOneTtl) {
    const auto& c = GetParam();
    const Instant zero = std::chrono::steady_clock::now();
    HopObservation seen;
    for (int ms : c.sends_ms) seen.sends.push_back(zero + std::chrono::milliseconds(ms));
    for (int ms : c.destination_ms) seen.destination_replies.push_back(zero + std::chrono::milliseconds(ms));
    for (auto [ip, ms] : c.routers_ms)
        seen.router_replies.emplace_back(*IpAddress::parse(ip), zero + std::chrono::milliseconds(ms));
    auto hop = condense_hop(seen, 3, IpAddress::v4(10, 0, 0, 9));
    EXPECT_EQ(hop.ip, c.ip);
    EXPECT_DOUBLE_EQ(hop.rttMs, c.rtt);
    EXPECT_DOUBLE_EQ(hop.lossPct, c.loss);
    EXPECT_EQ(hop.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CondenseHop,
    ::testing::Values(
        HopCase{"Silent", {0, 80, 160}, {}, {}, "*", 0, 100, "timeout"},
        HopCase{"OneRouterAnswer", {0, 80, 160}, {}, {{"10.0.0.1", 10}}, "10.0.0.1", 10, 66.67, "ok"},
        HopCase{"TwoRouterAnswers",
                {0, 80, 160},
                {},
                {{"10.0.0.1", 10}, {"10.0.0.1", 100}},
                "10.0.0.1",
                15,
                33.33,
                "ok"},
        // The address that answered most wins.
        HopCase{"MostFrequentResponder",
                {0, 80, 160},
                {},
                {{"10.0.0.2", 10}, {"10.0.0.1", 90}, {"10.0.0.1", 170}},
                "10.0.0.1",
                10,
                0,
                "ok"},
        // More answers than probes: no negative loss; the last send instant serves the extra answers.
        HopCase{"FourRouterAnswers",
                {0, 80, 160},
                {},
                {{"10.0.0.1", 4}, {"10.0.0.1", 84}, {"10.0.0.1", 164}, {"10.0.0.1", 172}},
                "10.0.0.1",
                6,
                0,
                "ok"},
        // Destination answers win over router answers; only the first three count.
        HopCase{"DestinationWins",
                {0, 80, 160},
                {2, 82, 162, 400},
                {{"10.0.0.1", 1}},
                "10.0.0.9",
                2,
                0,
                "reached"},
        HopCase{"OneDestinationAnswer", {0, 80, 160}, {5}, {}, "10.0.0.9", 5, 66.67, "reached"},
        // An answer before its send counts as 0 ms.
        HopCase{"EarlyAnswer",
                {0, 80, 160},
                {},
                {{"10.0.0.1", 50}, {"10.0.0.1", 60}},
                "10.0.0.1",
                25,
                33.33,
                "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeRtts, WithoutSendsEveryRoundTripIsZero) {
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(collect_probe_rtts({now, now}, {}), (std::vector<double>{0, 0}));
}

}  // namespace
