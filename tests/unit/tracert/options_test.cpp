// The trace tool's command line: saturating numbers, clamped hops and wait, the target last.
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pathlyra::tracert {
namespace {

// The vector ends with this call, but its views point at string literals, so a target read from
// the result stays valid.
std::optional<Options> parse(std::vector<std::string_view> arguments) {
    return parse_options(arguments);
}

TEST(TracertOptions, SaturatesInsteadOfOverflowing) {
    EXPECT_EQ(parse_saturating("0"), 0u);
    EXPECT_EQ(parse_saturating("18446744073709551615"), UINT64_MAX);
    // One more than the largest 64-bit value, which the line above still reads exactly; arithmetic
    // that wraps would give 0 here.
    EXPECT_EQ(parse_saturating("18446744073709551616"), UINT64_MAX);
    EXPECT_EQ(parse_saturating("99999999999999999999999999999"), UINT64_MAX);
    // Only digits from first to last make a number, so empty text, a sign, a leading blank or a
    // trailing letter refuses the whole text.
    for (const char* bad : {"", "-1", "+1", "1e3", " 1", "12a"}) EXPECT_FALSE(parse_saturating(bad)) << bad;
}

TEST(TracertOptions, ClampsHopsAndWait) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::uint32_t hops, wait;
    };
    // Numbers out of range are moved to the nearest bound, not refused: 0 becomes 1 and 5000 hops
    // become kMaxHops. An option left out takes its default.
    for (const Case& c : std::vector<Case>{
             {{"-d", "-h", "30", "-w", "1200", "10.0.0.1"}, 30, 1200},
             {{"-d", "-h", "5000", "-w", "1000000000000", "10.0.0.1"}, kMaxHops, kMaxWaitMs},
             {{"-h", "0", "-w", "0", "10.0.0.1"}, 1, 1},
             {{"-h", "99999999999999999999999", "10.0.0.1"}, kMaxHops, kDefaultWaitMs},
             {{"10.0.0.1"}, kDefaultHops, kDefaultWaitMs},
         }) {
        auto options = parse(c.arguments);
        // Stops here on a refused command line, before the empty optional is read below.
        ASSERT_TRUE(options);
        EXPECT_EQ(options->max_hops, c.hops);
        EXPECT_EQ(options->wait_ms, c.wait);
        EXPECT_EQ(options->target, "10.0.0.1");
    }
}

TEST(TracertOptions, TargetIsLastAndNeverAnOption) {
    EXPECT_EQ(parse({"-d", "--", "-x"})->target, "-x");  // after "--" a name is only a name
    // In {"-h", "3"} the 3 is used up as the hop count, so no target remains.
    for (const auto& bad : std::vector<std::vector<std::string_view>>{
             {},
             {"-d"},
             {"-h", "3"},
             {"-h"},
             {"-h", "x", "10.0.0.1"},
             {"-w", "-5", "10.0.0.1"},
             {"-q", "10.0.0.1"},
             {"10.0.0.1", "-d"},
             {"a", "b"},
             {"--"},
             {"--", "a", "b"},
         })
        EXPECT_FALSE(parse(bad)) << (bad.empty() ? "" : bad.front());
}

}  // namespace
}  // namespace pathlyra::tracert
