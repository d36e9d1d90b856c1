// Hop lines, end lines and host-not-found lines of the trace tool, in English and Chinese.
#include "route/trace_output.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pathlyra::route {
namespace {

// Builds the hop a line should parse to. Any sample makes the status "ok" and sets the average, as
// {3, 2} gives 2.5. Without samples the average stays 0 and the status "timeout", even when the
// timeout count is 0.
TraceHop hop(std::uint32_t number, std::string address, std::vector<double> samples, std::uint8_t timeouts) {
    TraceHop h{number, std::move(address), std::move(samples), 0, timeouts, "timeout"};
    // Dividing by an empty list would give NaN, which equals nothing, so every comparison with
    // such a hop would fail.
    if (!h.rtt_samples_ms.empty()) {
        double sum = 0;
        for (double s : h.rtt_samples_ms) sum += s;
        h.avg_ms = sum / static_cast<double>(h.rtt_samples_ms.size());
        h.status = "ok";
    }
    return h;
}

TEST(TraceOutput, HopLines) {
    struct Case {
        std::string line;
        TraceHop expected;
    };
    // More stars than the 8-bit timeout count can hold. The expected count is 255: it stops at the
    // top instead of wrapping to 300 - 256 = 44.
    const std::string stars300 = [] {
        std::string s = "3";
        for (int i = 0; i < 300; ++i) s += " *";
        return s;
    }();
    // A unit that stands alone is read in any case ("3 MS"), but one joined to its number only in
    // lower case: "3MS" gives neither a sample nor a timeout. "<1" counts as a full 1 ms.
    for (const Case& c : std::vector<Case>{
             {"1 <1 ms <1 ms <1 ms 192.168.1.1", hop(1, "192.168.1.1", {1, 1, 1}, 0)},
             {"2  3 ms   2 ms   *   10.0.0.1", hop(2, "10.0.0.1", {3, 2}, 1)},
             {"3 * * * Request timed out.", hop(3, "*", {}, 3)},
             {"3     *        *        *     请求超时。", hop(3, "*", {}, 3)},
             {"1 <1 毫秒 <1 毫秒 <1 毫秒 10.0.0.1", hop(1, "10.0.0.1", {1, 1, 1}, 0)},
             {"4 12 ms 11 ms 13 ms 10.0.0.4 some words", hop(4, "10.0.0.4", {12, 11, 13}, 0)},
             {"5 5ms 6ms 7ms 10.0.0.5", hop(5, "10.0.0.5", {5, 6, 7}, 0)},
             {"5 5毫秒 6毫秒 7毫秒 10.0.0.5", hop(5, "10.0.0.5", {5, 6, 7}, 0)},
             {"6 3 MS 4 Ms 10.0.0.6", hop(6, "10.0.0.6", {3, 4}, 0)},
             {"6 3MS 4MS 10.0.0.6", hop(6, "10.0.0.6", {}, 0)},
             {"7 1 ms 2 ms 3 ms [10.0.0.7]", hop(7, "10.0.0.7", {1, 2, 3}, 0)},
             {"8 1 ms 1 ms 1 ms 2001:db8::1", hop(8, "2001:db8::1", {1, 1, 1}, 0)},
             {"+9 1 ms 10.0.0.9", hop(9, "10.0.0.9", {1}, 0)},
             {"8", hop(8, "*", {}, 0)},
             {"3 ms", hop(3, "*", {3}, 0)},
             {"0 1.5 ms 10.0.0.1", hop(0, "10.0.0.1", {1.5}, 0)},
             {"4 10.0.0.1 10.0.0.2", hop(4, "10.0.0.2", {}, 0)},   // rightmost address
             {"4 1 ms 10.0.0.1. 10.0.0.2:", hop(4, "*", {1}, 0)},  // "." and ":" are not stripped
             {"4 (10.0.0.3), 1 ms", hop(4, "10.0.0.3", {1}, 0)},
             {"2 *ms * ms 10.0.0.1", hop(2, "10.0.0.1", {}, 1)},  // neither "*" nor a time
             {"2 1e400 ms inf ms nan ms 10.0.0.1",
              hop(2, "10.0.0.1", {}, 0)},  // never a sample that is not finite
             {"1 10.0.0.1 reports: Destination host unreachable.", hop(1, "10.0.0.1", {}, 0)},
             {stars300, hop(3, "*", {}, 255)},
         }) {
        auto parsed = parse_tracert_line(c.line);
        // Ends the test here on a refused line, because the next check reads the parsed value.
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(*parsed, c.expected) << c.line;
    }
}

// The first token must be a whole unsigned number that fits 32 bits. A sign without digits,
// trailing letters or a number further along the line do not make a hop.
TEST(TraceOutput, LinesThatAreNoHops) {
    for (const char* line :
         {"", "   ", "Tracing route to 10.0.0.1 over a maximum of 30 hops", "over 30 hops",
          "-1 1 ms 10.0.0.1", "4294967296 1 ms 10.0.0.1", "1a 1 ms 10.0.0.1", "+ 1 ms", "跟踪完成。"})
        EXPECT_FALSE(parse_tracert_line(line)) << line;
    // The largest 32-bit hop number is still accepted; 4294967296 above is one past it.
    EXPECT_EQ(parse_tracert_line("4294967295 1 ms")->hop, 4294967295u);
}

// Spaces around the token and repeated lower-case "ms" endings are dropped before the number is
// read. What remains must be a plain finite decimal, so hex, "inf" and a second decimal point are
// refused.
TEST(TraceOutput, RttTokens) {
    EXPECT_EQ(parse_rtt_token("<1"), 1.0);
    EXPECT_EQ(parse_rtt_token(" 12msms "), 12.0);
    EXPECT_EQ(parse_rtt_token("3毫秒"), 3.0);
    EXPECT_EQ(parse_rtt_token("2.5"), 2.5);
    EXPECT_EQ(parse_rtt_token("+4"), 4.0);
    for (const char* bad : {"", "ms", "<", "*", "12MS", "abc", "1.2.3", "inf", "nan", "0x10"})
        EXPECT_FALSE(parse_rtt_token(bad)) << bad;
}

// Phrases are found anywhere in the line and in any letter case, but must be unbroken: "trace
// incomplete" does not contain "trace complete".
TEST(TraceOutput, SteeringLines) {
    EXPECT_TRUE(is_trace_end_line("Trace complete."));
    EXPECT_TRUE(is_trace_end_line("the TRACE COMPLETE here"));
    EXPECT_TRUE(is_trace_end_line("跟踪完成。"));
    EXPECT_FALSE(is_trace_end_line("trace incomplete: tracing completes later"));
    EXPECT_TRUE(is_host_not_found_line("Unable to resolve target system name x."));
    EXPECT_TRUE(is_host_not_found_line("Ping request COULD NOT FIND HOST x."));
    EXPECT_TRUE(is_host_not_found_line("Ping 请求找不到主机 x。"));
    EXPECT_TRUE(is_host_not_found_line("traceroute: unknown host x"));
    EXPECT_FALSE(is_host_not_found_line("  1    <1 ms    <1 ms    <1 ms  10.0.0.1"));
}

TEST(TraceOutput, Reached) {
    EXPECT_TRUE(is_hop_reached(hop(1, "10.0.0.1", {1}, 0)));
    // A sample alone is not enough: this hop has status "ok" but no address.
    EXPECT_FALSE(is_hop_reached(hop(1, "*", {1}, 0)));
    EXPECT_FALSE(is_hop_reached(hop(1, "10.0.0.1", {}, 3)));
}

// Splits the raw bytes first and decodes line by line. This also works for GBK, whose two-byte
// characters never contain a newline byte. Lines that are not hops are dropped. A file that cannot
// be opened gives an empty list, which fails the comparison with the expected hops.
std::vector<TraceHop> hops_of(const std::string& file) {
    std::ifstream in(std::string(PATHLYRA_FIXTURES_DIR) + "/trace/" + file, std::ios::binary);
    std::vector<TraceHop> out;
    std::string bytes;
    while (std::getline(in, bytes))
        if (auto parsed = parse_tracert_line(decode_trace_line(bytes))) out.push_back(*parsed);
    return out;
}

// The same trace as the English, Chinese (UTF-8 and GBK) and our own tool's console print it.
TEST(TraceOutput, ConsoleFixtures) {
    const std::vector<TraceHop> expected{hop(1, "192.168.1.1", {1, 1, 1}, 0), hop(2, "10.0.0.1", {3, 2}, 1),
                                         hop(3, "*", {}, 3), hop(4, "2001:db8::7", {12, 11, 13}, 0),
                                         hop(5, "10.9.0.7", {20, 21, 22}, 0)};
    for (const char* file : {"en_utf8.txt", "zh_utf8.txt", "zh_gbk.txt", "ours.txt"})
        EXPECT_EQ(hops_of(file), expected) << file;
}

}  // namespace
}  // namespace pathlyra::route
