// The TTLs of one probe flow in flight at once, on a simulated clock: what is sent when, what each answer is
// taken for, and when each hop is reported.
#include "route/probe_window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace std::chrono_literals;

const IpAddress kDestination = IpAddress::v4(10, 9, 9, 9);

struct Answer {
    enum Kind { router, destination, unnamed } kind = router;
    std::string ip;
    std::chrono::milliseconds after{1};
    std::optional<std::uint8_t> quoted_ttl;  // what the probe had left of its TTL at the destination
};

// Which probe gets which answer: by TTL and the probe's number within its TTL (0 …).
using Network = std::function<std::optional<Answer>(std::uint32_t ttl, std::size_t probe)>;

struct Reported {
    ProbeFlowHop hop;
    std::chrono::milliseconds at;
};

struct Run {
    std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> sends;
    std::vector<Reported> hops;
    std::size_t most_out = 0;
    std::chrono::milliseconds ended{0};
    bool finished = false;
};

// Steps a window through `limit` of simulated time, 1 ms at a time. `before_step` may tell it things.
Run simulate(ProbeWindowSettings settings, const Network& network, std::chrono::milliseconds limit = 20s,
             const std::function<void(ProbeWindow&, std::chrono::milliseconds)>& before_step = {}) {
    const Instant zero = std::chrono::steady_clock::now();
    ProbeWindow window(settings, kDestination);
    std::multimap<std::chrono::milliseconds, std::pair<std::uint32_t, Answer>> pending;
    std::map<std::uint32_t, std::size_t> sent_at_ttl;
    Run run;
    for (auto now = 0ms; now <= limit && !window.finished(); now += 1ms) {
        if (before_step) before_step(window, now);
        const Instant at = zero + now;
        while (auto ttl = window.due(at)) {
            window.sent(*ttl, at);
            run.sends.emplace_back(*ttl, now);
            if (auto answer = network(*ttl, sent_at_ttl[*ttl]++))
                pending.emplace(now + answer->after, std::pair{*ttl, *answer});
        }
        std::uint32_t highest = 0, lowest_unreported = run.hops.empty() ? 1 : run.hops.back().hop.hop + 1;
        for (const auto& [ttl, count] : sent_at_ttl) highest = std::max(highest, ttl);
        if (highest >= lowest_unreported)
            run.most_out = std::max<std::size_t>(run.most_out, highest - lowest_unreported + 1);
        while (!pending.empty() && pending.begin()->first <= now) {
            auto [ttl, answer] = pending.begin()->second;
            if (answer.kind == Answer::router)
                window.heard_router(ttl, *IpAddress::parse(answer.ip), zero + pending.begin()->first);
            else if (answer.kind == Answer::destination)
                window.heard_destination(ttl, zero + pending.begin()->first, answer.quoted_ttl);
            else
                window.heard_destination_unnamed(zero + pending.begin()->first);
            pending.erase(pending.begin());
        }
        for (auto& hop : window.settle(at)) run.hops.push_back({hop, now});
        run.ended = now;
    }
    run.finished = window.finished();
    return run;
}

ProbeWindowSettings settings(std::uint32_t max_hops = 30) {
    return {.max_hops = max_hops, .probes = 3, .wait = 1960ms};
}

std::string router_ip(std::uint32_t ttl) {
    return "10.0." + std::to_string(ttl) + ".1";
}

// Routers at 1 … routers answer every probe; past them nothing answers, or the destination at routers + 1.
Network chain(std::uint32_t routers, bool destination_answers) {
    return [=](std::uint32_t ttl, std::size_t) -> std::optional<Answer> {
        if (ttl <= routers) return Answer{Answer::router, router_ip(ttl)};
        if (destination_answers) return Answer{Answer::destination, ""};
        return std::nullopt;
    };
}

TEST(ProbeWindow, ASilentFarEndCostsAboutOneWaitAndEveryHopComesInOrder) {
    auto run = simulate(settings(), chain(6, false));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 30u);
    for (std::uint32_t ttl = 1; ttl <= 30; ++ttl) {
        const auto& hop = run.hops[ttl - 1].hop;
        EXPECT_EQ(hop.hop, ttl);
        EXPECT_EQ(hop.status, ttl <= 6 ? "ok" : "timeout");
        EXPECT_EQ(hop.ip, ttl <= 6 ? router_ip(ttl) : "*");
    }
    for (std::size_t i = 1; i < run.hops.size(); ++i) EXPECT_GE(run.hops[i].at, run.hops[i - 1].at);
    // The silent TTLs were all out at once, each waited its whole wait from its first probe, no longer.
    EXPECT_EQ(run.most_out, 24u);
    std::map<std::uint32_t, std::chrono::milliseconds> first_send;
    for (const auto& [ttl, at] : run.sends) first_send.emplace(ttl, at);
    for (std::uint32_t ttl = 7; ttl <= 30; ++ttl) {
        EXPECT_GE(run.hops[ttl - 1].at, first_send[ttl] + 1960ms) << ttl;
        EXPECT_LE(run.hops[ttl - 1].at, first_send[30] + 1960ms) << ttl;
    }
    EXPECT_LE(run.ended, 30 * kTtlPace + 1960ms + 5ms);
    EXPECT_EQ(run.sends.size(), 90u);
}

TEST(ProbeWindow, TheDestinationEndsTheFlowAndNothingPastItIsSentOrReported) {
    auto run = simulate(settings(), chain(3, true));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 4u);
    EXPECT_EQ(run.hops.back().hop.status, "reached");
    EXPECT_EQ(run.hops.back().hop.ip, kDestination.text());
    EXPECT_EQ(run.hops.back().hop.lossPct, 0);
    for (const auto& [ttl, at] : run.sends) EXPECT_LE(ttl, 4u);
    EXPECT_EQ(run.sends.size(), 12u);
    // Every TTL answered: the flow ends when the last probe is answered, not after a wait.
    EXPECT_LT(run.ended, 3 * kTtlPace + 2 * kProbeGap + 10ms);
}

TEST(ProbeWindow, ADestinationThatAnswersOneProbeStillHearsTheOthersAndShowsItsLoss) {
    auto run = simulate(settings(), [](std::uint32_t ttl, std::size_t probe) -> std::optional<Answer> {
        if (ttl == 1) return Answer{Answer::router, router_ip(1)};
        if (ttl == 2 && probe == 1) return Answer{Answer::destination, ""};
        return std::nullopt;
    });
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 2u);
    EXPECT_EQ(run.hops[1].hop.status, "reached");
    EXPECT_DOUBLE_EQ(run.hops[1].hop.lossPct, 66.67);
    EXPECT_EQ(std::ranges::count(run.sends, 2u, &decltype(run.sends)::value_type::first), 3);
}

TEST(ProbeWindow, ALaterTtlWaitsForEveryOneBeforeItAndTheNearestDestinationWins) {
    // TTL 2 is silent; the destination answers TTL 4 at once and TTL 3 only after 500 ms.
    auto run = simulate(settings(), [](std::uint32_t ttl, std::size_t) -> std::optional<Answer> {
        if (ttl == 1) return Answer{Answer::router, router_ip(1)};
        if (ttl == 3) return Answer{Answer::destination, "", 500ms};
        if (ttl >= 4) return Answer{Answer::destination, ""};
        return std::nullopt;
    });
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 3u);
    EXPECT_EQ(run.hops[1].hop.status, "timeout");
    EXPECT_GE(run.hops[1].at, 1960ms);  // the silent TTL had its whole wait
    EXPECT_EQ(run.hops[2].hop.hop, 3u);
    EXPECT_EQ(run.hops[2].hop.status, "reached");
    EXPECT_EQ(run.hops[2].at, run.hops[1].at);  // settled long before, reported after TTL 2
}

TEST(ProbeWindow, NeverMoreTtlsOutThanTheWindowHolds) {
    auto run = simulate(settings(100), chain(0, false), 20s);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.hops.size(), 100u);
    EXPECT_EQ(run.most_out, kMostTtlsOut);
}

// The destination at `hop` behind routers that answer every probe; it answers only the probes that
// `answers` lets through, quoting what each had left of its TTL.
Network destination_at(std::uint32_t hop, std::function<bool(std::uint32_t ttl, std::size_t probe)> answers,
                       std::chrono::milliseconds after = 1ms) {
    return [=](std::uint32_t ttl, std::size_t probe) -> std::optional<Answer> {
        if (ttl < hop) return Answer{Answer::router, router_ip(ttl)};
        if (!answers(ttl, probe)) return std::nullopt;
        return Answer{Answer::destination, "", after, static_cast<std::uint8_t>(ttl - hop + 1)};
    };
}

std::uint32_t highest_sent(const Run& run) {
    std::uint32_t highest = 0;
    for (const auto& [ttl, at] : run.sends) highest = std::max(highest, ttl);
    return highest;
}

TEST(ProbeWindow, ARateLimitedDestinationIsPlacedWhereItStandsByTheTtlItsAnswerQuotes) {
    // The destination at 3 swallowed its answers to TTLs 3 and 4; it answers the first probe of TTL 5.
    auto run =
        simulate(settings(), destination_at(3, [](std::uint32_t ttl, std::size_t) { return ttl >= 5; }));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 3u);
    EXPECT_EQ(run.hops[0].hop.ip, router_ip(1));
    EXPECT_EQ(run.hops[1].hop.ip, router_ip(2));
    const ProbeFlowHop& destination = run.hops[2].hop;
    EXPECT_EQ(destination.hop, 3u);
    EXPECT_EQ(destination.status, "reached");
    EXPECT_EQ(destination.ip, kDestination.text());
    // Its own three probes went unanswered: one answer for three probes. The round trip is the answered
    // probe's own, not measured from TTL 3's earlier probes.
    EXPECT_DOUBLE_EQ(destination.lossPct, 66.67);
    EXPECT_DOUBLE_EQ(destination.rttMs, 1.0);
    // Nothing past the placed hop was asked again once the answer came.
    EXPECT_EQ(highest_sent(run), 5u);
    EXPECT_EQ(std::ranges::count(run.sends, 5u, &decltype(run.sends)::value_type::first), 1);
    EXPECT_EQ(std::ranges::count(run.sends, 3u, &decltype(run.sends)::value_type::first), 3);
}

TEST(ProbeWindow, ASilentTtlWaitsForAProbeSentPastItThatStillPlacesTheDestinationThere) {
    // The destination at 2 answers only TTL 3's first probe, and late: after TTL 2's own wait has passed.
    auto run =
        simulate(settings(),
                 destination_at(
                     2, [](std::uint32_t ttl, std::size_t probe) { return ttl == 3 && probe == 0; }, 1955ms));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 2u);
    EXPECT_EQ(run.hops[1].hop.hop, 2u);
    EXPECT_EQ(run.hops[1].hop.status, "reached");
    EXPECT_DOUBLE_EQ(run.hops[1].hop.lossPct, 66.67);
}

struct ElsewhereCase {
    const char* name;
    Network network;
    std::vector<std::string> ips;  // reported, in TTL order
    std::uint32_t highest_sent;
    std::chrono::milliseconds ends_before;
};

TEST(ProbeWindow, PastWhereAnotherFlowMetTheDestinationOnlyTheTtlsUpToItAreAsked) {
    const std::string dest = kDestination.text();
    const std::vector<ElsewhereCase> cases = {
        // Every answer of the destination to this flow was rate-limited: the hop stays silent, nothing past
        // it is asked, and the flow ends with that hop's wait.
        {"limited destination",
         destination_at(3, [](auto, auto) { return false; }),
         {router_ip(1), router_ip(2), "*"},
         3,
         20ms + 1960ms + 5ms},
        // The destination answers: the flow ends as soon as every probe is answered.
        {"answering destination",
         destination_at(3, [](auto, auto) { return true; }),
         {router_ip(1), router_ip(2), dest},
         3,
         20ms + 2 * kProbeGap + 5ms},
        // A longer branch: its routers answer at and past that hop, so the flow goes on, without waiting
        // out a window per TTL.
        {"longer branch",
         destination_at(5, [](auto, auto) { return true; }),
         {router_ip(1), router_ip(2), router_ip(3), router_ip(4), dest},
         5,
         40ms + 2 * kProbeGap + 10ms},
    };
    for (const auto& test : cases) {
        auto run = simulate(settings(), test.network, 20s,
                            [](ProbeWindow& window, auto) { window.heard_destination_elsewhere(3); });
        ASSERT_TRUE(run.finished) << test.name;
        std::vector<std::string> ips;
        for (const auto& reported : run.hops) ips.push_back(reported.hop.ip);
        EXPECT_EQ(ips, test.ips) << test.name;
        EXPECT_EQ(highest_sent(run), test.highest_sent) << test.name;
        EXPECT_LT(run.ended, test.ends_before) << test.name;
        if (!run.hops.empty() && run.hops.back().hop.ip == "*") {
            EXPECT_EQ(run.hops.back().hop.lossPct, 100.0) << test.name;
        }
    }
}

TEST(ProbeWindow, AnAnswerNamingNoProbeMakesItStartAgainOneTtlAtATime) {
    // Routers at 1 and 2; the destination at 3 answers with a datagram of its own 5 ms after each probe.
    auto run = simulate(settings(), [](std::uint32_t ttl, std::size_t) -> std::optional<Answer> {
        if (ttl <= 2) return Answer{Answer::router, router_ip(ttl), 1ms};
        return Answer{Answer::unnamed, "", 5ms};
    });
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.hops.size(), 3u);
    EXPECT_EQ(run.hops[0].hop.ip, router_ip(1));
    EXPECT_EQ(run.hops[1].hop.ip, router_ip(2));
    EXPECT_EQ(run.hops[2].hop.status, "reached");
    // Nothing was sent again until every probe out had had its wait.
    std::chrono::milliseconds first_unnamed = 20ms + 5ms;  // TTL 3 entered at 20 ms
    auto resend =
        std::ranges::find_if(run.sends, [&](const auto& send) { return send.second > first_unnamed; });
    ASSERT_NE(resend, run.sends.end());
    EXPECT_GE(resend->second, 1960ms);
}

}  // namespace
