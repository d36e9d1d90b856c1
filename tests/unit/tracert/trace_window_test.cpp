// The trace tool's window on a simulated clock: probes of many hops out at once, each lost only after its
// full wait, lines printed in hop order as soon as they and the hops before them are settled.
#include "trace_window.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pathlyra::tracert {
namespace {

using namespace std::chrono_literals;
using Clock = TraceWindow::Clock;

struct Answer {
    ReplyKind kind;
    std::string from;
    std::chrono::milliseconds after;
};
// How the network answers probe `k` of hop `ttl`; none for a lost probe.
using Network = std::function<std::optional<Answer>(std::uint32_t ttl, int k)>;

struct Printed {
    std::chrono::milliseconds at;
    HopLine line;
};

struct Trace {
    std::vector<Printed> lines;
    std::chrono::milliseconds took{};
    bool reached = false;
    std::uint32_t most_ttls_out = 0;  // hops with a probe sent and unanswered at the same moment
    std::uint32_t highest_ttl_sent = 0;
};

in_addr address(const std::string& text) {
    in_addr out{};
    ::inet_pton(AF_INET, text.c_str(), &out);
    return out;
}

// Drives the window as the tool does, from one due moment or answer to the next.
Trace simulate(std::uint32_t max_hops, std::chrono::milliseconds wait, const Network& network) {
    const Clock::time_point start{};
    TraceWindow window(max_hops, wait);
    std::multimap<Clock::time_point, std::pair<std::uint16_t, Answer>> coming;
    // Sequence -> hop and send time, until answered or its wait has ended.
    std::map<std::uint16_t, std::pair<std::uint32_t, Clock::time_point>> out;
    Trace run;
    Clock::time_point now = start + 1s;
    for (int step = 0; step < 100000; ++step) {
        while (!coming.empty() && coming.begin()->first <= now) {
            auto [sequence, answer] = coming.begin()->second;
            window.answer(sequence, answer.kind, address(answer.from), coming.begin()->first);
            out.erase(sequence);
            coming.erase(coming.begin());
        }
        for (auto& line : window.take_lines(now))
            run.lines.push_back(
                {std::chrono::duration_cast<std::chrono::milliseconds>(now - start - 1s), line});
        if (window.finished()) break;
        while (auto probe = window.next_probe(now)) {
            run.highest_ttl_sent = std::max(run.highest_ttl_sent, probe->ttl);
            int k = (probe->sequence - 1) % kProbesPerHop;
            if (auto answer = network(probe->ttl, k))
                coming.emplace(now + answer->after, std::pair{probe->sequence, *answer});
            out[probe->sequence] = {probe->ttl, now};
        }
        std::map<std::uint32_t, bool> ttls;
        for (const auto& [sequence, sent] : out) ttls[sent.first] = true;
        run.most_ttls_out = std::max(run.most_ttls_out, static_cast<std::uint32_t>(ttls.size()));
        auto due = window.next_due();
        if (!coming.empty() && (!due || coming.begin()->first < *due)) due = coming.begin()->first;
        if (!due) ADD_FAILURE() << "nothing due at step " << step;
        now = std::max(now, *due);
        std::erase_if(out, [&](const auto& entry) { return now - entry.second.second >= wait; });
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - start - 1s);
    run.reached = window.reached();
    return run;
}

// Routers 1..`routers` answer from 10.0.0.N, the target (10.0.9.9) at hop `routers` + 1 when it answers.
Network chain(std::uint32_t routers, bool target_answers) {
    return [=](std::uint32_t ttl, int) -> std::optional<Answer> {
        auto delay = std::chrono::milliseconds(ttl);
        if (ttl <= routers) return Answer{ReplyKind::TimeExceeded, "10.0.0." + std::to_string(ttl), delay};
        if (target_answers) return Answer{ReplyKind::Echo, "10.0.9.9", delay};
        return std::nullopt;
    };
}

std::string hop_text(std::uint32_t hop, const std::vector<std::string>& columns, const std::string& tail) {
    char number[8];
    std::snprintf(number, sizeof number, "%3u", hop);
    std::string text = number;
    for (const auto& column : columns) text += column;
    return text + "  " + tail;
}
const std::string kLost = "     *   ";
const std::string kQuick = "    <1 ms";

TEST(TraceWindow, SilentFarEndCostsOneWaitPerWindowOfHops) {
    Trace run = simulate(30, 1000ms, chain(3, false));
    ASSERT_EQ(run.lines.size(), 30u);
    for (std::uint32_t hop = 1; hop <= 30; ++hop) {
        const std::string& text = run.lines[hop - 1].line.text;
        if (hop <= 3)
            EXPECT_EQ(text,
                      hop_text(hop,
                               {"     " + std::to_string(hop) + " ms", "     " + std::to_string(hop) + " ms",
                                "     " + std::to_string(hop) + " ms"},
                               "10.0.0." + std::to_string(hop)));
        else
            EXPECT_EQ(text, hop_text(hop, {kLost, kLost, kLost}, "Request timed out."));
    }
    EXPECT_FALSE(run.reached);
    EXPECT_LE(run.most_ttls_out, kWindowTtls);
    // 27 silent hops in windows of 16: two waits, not 81 (one per lost probe).
    EXPECT_GE(run.took, 2000ms);
    EXPECT_LT(run.took, 2500ms);
    // The routers' lines did not wait for the silent hops after them.
    EXPECT_LT(run.lines[2].at, 100ms);
}

TEST(TraceWindow, LostProbeIsLostOnlyAfterTheFullWait) {
    for (auto wait : {1ms, 200ms, 4000ms}) {
        Trace run = simulate(2, wait, [](std::uint32_t, int) { return std::nullopt; });
        ASSERT_EQ(run.lines.size(), 2u);
        EXPECT_GE(run.lines[0].at, wait);
        EXPECT_EQ(run.lines[1].line.text, hop_text(2, {kLost, kLost, kLost}, "Request timed out."));
    }
    // An answer that comes after its probe's wait is not taken.
    Trace late = simulate(1, 100ms, [](std::uint32_t, int k) -> std::optional<Answer> {
        return Answer{ReplyKind::Echo, "10.0.9.9", k == 1 ? 150ms : 5ms};
    });
    ASSERT_EQ(late.lines.size(), 1u);
    EXPECT_EQ(late.lines[0].line.text, hop_text(1, {"     5 ms", kLost, "     5 ms"}, "10.0.9.9"));
}

TEST(TraceWindow, EndsAtTheFirstHopTheTargetAnswersAndDropsLaterOnes) {
    Trace run = simulate(30, 1000ms, chain(2, true));
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[2].line.text, hop_text(3, {"     3 ms", "     3 ms", "     3 ms"}, "10.0.9.9"));
    EXPECT_TRUE(run.lines[2].line.reached);
    EXPECT_TRUE(run.reached);
    EXPECT_LT(run.took, 100ms);
    // The hops past the target that were already out answered too, but nothing was printed for them, and
    // no hop was opened past the window.
    EXPECT_LE(run.highest_ttl_sent, kWindowTtls);
}

TEST(TraceWindow, LossyHopKeepsItsLineAndTheOrder) {
    // Hop 2 answers only its first probe; hop 3, the target, answers at once, before hop 2 is settled.
    Trace run = simulate(30, 500ms, [](std::uint32_t ttl, int k) -> std::optional<Answer> {
        if (ttl == 1) return Answer{ReplyKind::TimeExceeded, "10.0.0.1", 0ms};
        if (ttl == 2)
            return k == 0 ? std::optional<Answer>({ReplyKind::TimeExceeded, "10.0.0.2", 0ms}) : std::nullopt;
        return Answer{ReplyKind::Echo, "10.0.9.9", 0ms};
    });
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[1].line.text, hop_text(2, {kQuick, kLost, kLost}, "10.0.0.2"));
    EXPECT_EQ(run.lines[2].line.text, hop_text(3, {kQuick, kQuick, kQuick}, "10.0.9.9"));
    // Hop 3 was settled at once but printed only after hop 2's wait, right after it.
    EXPECT_GE(run.lines[2].at, 500ms);
    EXPECT_EQ(run.lines[1].at, run.lines[2].at);
    EXPECT_LT(run.lines[0].at, 500ms);
    EXPECT_TRUE(run.reached);
}

TEST(TraceWindow, UnreachableReportEndsTheTraceAsTheProbesInOrderSay) {
    struct Case {
        std::vector<std::optional<ReplyKind>> hop2;  // the three probes of hop 2
        std::string line;
        bool reached;
    };
    const auto TE = ReplyKind::TimeExceeded, UN = ReplyKind::Unreachable, EC = ReplyKind::Echo;
    for (const Case& c : std::vector<Case>{
             {{UN, TE, TE}, "  2  10.0.0.2  reports: Destination host unreachable.", false},
             {{std::nullopt, UN, TE}, "  2  10.0.0.2  reports: Destination host unreachable.", false},
             {{TE, std::nullopt, UN}, "  2  10.0.0.2  reports: Destination host unreachable.", false},
             // An echo before the report still counts as reaching the target.
             {{EC, UN, TE}, "  2  10.0.0.2  reports: Destination host unreachable.", true},
             {{EC, TE, TE}, hop_text(2, {kQuick, kQuick, kQuick}, "10.0.0.2"), true},
         }) {
        Trace run = simulate(5, 300ms, [&](std::uint32_t ttl, int k) -> std::optional<Answer> {
            if (ttl == 1) return Answer{ReplyKind::TimeExceeded, "10.0.0.1", 0ms};
            if (ttl == 2 && c.hop2[k]) return Answer{*c.hop2[k], "10.0.0.2", 0ms};
            if (ttl >= 3) return Answer{ReplyKind::Unreachable, "10.0.0.2", 0ms};
            return std::nullopt;
        });
        ASSERT_EQ(run.lines.size(), 2u) << c.line;
        EXPECT_EQ(run.lines[1].line.text, c.line);
        EXPECT_TRUE(run.lines[1].line.ends);
        EXPECT_EQ(run.reached, c.reached) << c.line;
    }
}

TEST(TraceWindow, SendsABurstThenWaitsForItsAnswersOrAPause) {
    const Clock::time_point start = Clock::time_point{} + 1h;
    auto burst = [](TraceWindow& window, Clock::time_point now) {
        std::vector<Probe> sent;
        while (auto probe = window.next_probe(now)) sent.push_back(*probe);
        return sent;
    };
    TraceWindow silent(30, 1000ms);
    EXPECT_EQ(burst(silent, start).size(), static_cast<std::size_t>(kBurstProbes));
    EXPECT_EQ(silent.next_due(), start + kBurstPause);
    EXPECT_TRUE(burst(silent, start + kBurstPause - 1ms).empty());
    EXPECT_EQ(burst(silent, start + kBurstPause).size(), static_cast<std::size_t>(kBurstProbes));

    // Once every probe out is answered, the next burst need not wait for the pause.
    TraceWindow answering(30, 1000ms);
    for (const Probe& probe : burst(answering, start))
        answering.answer(probe.sequence, ReplyKind::TimeExceeded, address("10.0.0.1"), start + 1ms);
    EXPECT_EQ(burst(answering, start + 1ms).size(), static_cast<std::size_t>(kBurstProbes));
}

}  // namespace
}  // namespace pathlyra::tracert
