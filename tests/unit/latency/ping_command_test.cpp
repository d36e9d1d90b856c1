/*
 * Checks the argument list and environment built for a single ping, without starting a process.
 * The timeout in seconds becomes a clamped wait with three decimals, and the host comes last,
 * after "--". A separate check refuses hosts that are empty or begin with a dash.
 */
#include <gtest/gtest.h>

#include <limits>

#include "latency/ping_runner.hpp"

namespace {

using namespace pathlyra::latency;
using std::chrono::milliseconds;

TEST(BuildPingCommand, OneRequestClampedWaitHostAfterDoubleDash) {
    struct Case {
        // The wait stays between 0.200 and 60.000 seconds: 0 is raised, 100 is lowered. The
        // largest 64-bit value must also give 60.000, which would fail if a conversion to
        // milliseconds wrapped round before the clamp.
        std::uint64_t timeout_secs;
        bool ipv6;
        std::vector<std::string> arguments;
    } cases[] = {
        {0, false, {"-n", "-c", "1", "-W", "0.200", "--", "h.test"}},
        {1, false, {"-n", "-c", "1", "-W", "1.000", "--", "h.test"}},
        {100, true, {"-6", "-n", "-c", "1", "-W", "60.000", "--", "h.test"}},
        {std::numeric_limits<std::uint64_t>::max(), false, {"-n", "-c", "1", "-W", "60.000", "--", "h.test"}},
    };
    for (const auto& c : cases) {
        auto command =
            build_ping_command(PingTool{"/bin/ping"}, "h.test", c.timeout_secs, c.ipv6, milliseconds(5));
        EXPECT_EQ(command.program, "/bin/ping");
        EXPECT_EQ(command.arguments, c.arguments) << c.timeout_secs;
        ASSERT_EQ(command.environment.size(), 1u);
        // The C locale keeps the tool's messages untranslated and its decimal mark a point.
        EXPECT_EQ(command.environment[0], (std::pair<std::string, std::string>{"LC_ALL", "C"}));
    }
}

TEST(BuildPingCommand, BracketedIpv6HostGoesWithoutBrackets) {
    auto command = build_ping_command(PingTool{}, "[2001:db8::1]", 1, true, milliseconds(5));
    EXPECT_EQ(command.arguments.back(), "2001:db8::1");
    EXPECT_EQ(command.arguments[command.arguments.size() - 2], "--");
}

TEST(IsPingableHost, RefusesEmptyAndOptionLikeHosts) {
    EXPECT_TRUE(is_pingable_host("h.test"));
    EXPECT_FALSE(is_pingable_host(""));
    EXPECT_FALSE(is_pingable_host("-f"));
    EXPECT_FALSE(is_pingable_host("--help"));
}

}  // namespace
