/*
 * Checks the ping layer from the bottom up: one start of the tool, one request to a host, and the
 * probe that finds which IP family a host answers on. Each test puts a small shell script in the
 * tool's place and compares both the value returned and the exact command lines logged, so a
 * changed option or an extra start fails the test.
 */
#include "latency/ping_runner.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::latency;
using namespace std::chrono_literals;

// A stand-in ping tool: logs its arguments and LC_ALL one call per line, then runs `body`.
struct FakePing {
    test_support::TempDir dir;
    PingTool tool;
    explicit FakePing(const std::string& body) {
        // The call is logged before the body runs, so it is recorded even when the body exits
        // early or is cut off.
        tool.program = test_support::write_script(
            dir / "ping", "echo \"$LC_ALL $*\" >> \"" + (dir / "calls").string() + "\"\n" + body);
    }
    std::string calls() const { return test_support::read_file(dir / "calls"); }
};

// Without -6 it prints nothing and still exits with 0, so a missing time alone has to count as no
// reply.
constexpr const char* kReplyOnlyToV6 =
    "case \" $* \" in *' -6 '*) echo '64 bytes from ::1: icmp_seq=1 ttl=64 time=0.5 ms';; esac\n";

TEST(RunPing, ParsesTheToolsReplyInAnyEncoding) {
    // The second reply has only non-ASCII bytes before "=7ms" and ends in a carriage return, so
    // the time must be found without the word "time". The last one exits with 0 but writes to
    // standard error, which is not read for a time.
    struct Case {
        const char* label;
        const char* body;
        std::optional<double> rtt;
    } cases[] = {
        {"iputils", "echo '64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=1.25 ms'\n", 1.25},
        {"GBK reply",
         "printf '\\300\\264\\327\\324 10.0.0.1 \\265\\304\\273\\330\\270\\264: "
         "\\312\\261\\274\\344=7ms\\r\\n'\n",
         7.0},
        {"no reply, exit 1", "echo '1 packets transmitted, 0 received'; exit 1\n", std::nullopt},
        {"reply on standard error only", "echo 'time=3ms' >&2\n", std::nullopt},
    };
    for (const auto& c : cases) {
        FakePing fake(c.body);
        EXPECT_EQ(run_ping(fake.tool, "10.0.0.1", 1, false, 5s), c.rtt) << c.label;
        EXPECT_EQ(fake.calls(), "C -n -c 1 -W 1.000 -- 10.0.0.1\n") << c.label;
    }
}

TEST(RunPing, TimeLimitGivesNoTimeEvenIfTheToolAnswersLate) {
    FakePing fake("sleep 120; echo 'time=1ms'\n");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_ping(fake.tool, "10.0.0.1", 1, false, 300ms), std::nullopt);
    // Far below the two minutes the tool would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST(RunPing, MissingToolIsNoReply) {
    EXPECT_EQ(run_ping(PingTool{"/nonexistent/ping"}, "10.0.0.1", 1, false, 1s), std::nullopt);
}

TEST(PingHostOnce, TriesFamiliesInTheOrderTheRunLearned) {
    // An undetermined family tries the plain call first and -6 only after no reply; a known family
    // gets one call and no second try. An IPv6 literal overrides even V4, once spaces and brackets
    // are removed. The timeout of 0 is raised to a wait of 1 second.
    struct Case {
        PingFamily family;
        const char* host;
        std::optional<double> rtt;
        const char* calls;
    } cases[] = {
        {PingFamily::Undetermined, "h.test", 0.5,
         "C -n -c 1 -W 1.000 -- h.test\nC -6 -n -c 1 -W 1.000 -- h.test\n"},
        {PingFamily::V6, "h.test", 0.5, "C -6 -n -c 1 -W 1.000 -- h.test\n"},
        {PingFamily::V4, "h.test", std::nullopt, "C -n -c 1 -W 1.000 -- h.test\n"},
        {PingFamily::V4, " [2001:db8::1] ", 0.5, "C -6 -n -c 1 -W 1.000 -- 2001:db8::1\n"},
    };
    for (const auto& c : cases) {
        FakePing fake(kReplyOnlyToV6);
        EXPECT_EQ(ping_host_once(fake.tool, c.host, 0, c.family), c.rtt) << c.host;
        EXPECT_EQ(fake.calls(), c.calls) << c.host;
    }
}

TEST(PingHostOnce, NeverStartsTheToolForEmptyOrOptionLikeHosts) {
    for (const char* host : {"", "   ", "-f", "--flood"}) {
        // This tool would answer any call, so a missing time can only come from the host being
        // refused.
        FakePing fake("echo 'time=1ms'\n");
        EXPECT_EQ(ping_host_once(fake.tool, host, 1, PingFamily::Undetermined), std::nullopt) << host;
        EXPECT_EQ(detect_ping_family(fake.tool, host, 1), PingFamily::Undetermined) << host;
        EXPECT_EQ(fake.calls(), "") << host;
    }
}

TEST(PingHostOnce, LargeTimeoutClampsTheToolsWaitOnly) {
    FakePing fake("echo 'time=1ms'\n");
    EXPECT_EQ(ping_host_once(fake.tool, "h.test", std::numeric_limits<std::uint64_t>::max(), PingFamily::V4),
              1.0);
    EXPECT_EQ(fake.calls(), "C -n -c 1 -W 60.000 -- h.test\n");
}

TEST(DetectPingFamily, ShortWaitAndFallbackToV6) {
    FakePing fake(kReplyOnlyToV6);
    // The timeout of 10 is cut to a 3 second wait for the probe.
    EXPECT_EQ(detect_ping_family(fake.tool, "h.test", 10), PingFamily::V6);
    EXPECT_EQ(fake.calls(), "C -n -c 1 -W 3.000 -- h.test\nC -6 -n -c 1 -W 3.000 -- h.test\n");

    FakePing literal("echo never\n");
    // The literal's form decides the family without starting the tool.
    EXPECT_EQ(detect_ping_family(literal.tool, "[::1]", 1), PingFamily::V6);
    EXPECT_EQ(literal.calls(), "");

    FakePing silent("exit 1\n");
    // Both families are tried before giving up, and a timeout of 0 becomes 1 second here too.
    EXPECT_EQ(detect_ping_family(silent.tool, "h.test", 0), PingFamily::Undetermined);
    EXPECT_EQ(silent.calls(), "C -n -c 1 -W 1.000 -- h.test\nC -6 -n -c 1 -W 1.000 -- h.test\n");
}

}  // namespace
