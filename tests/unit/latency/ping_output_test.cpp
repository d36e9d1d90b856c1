/*
 * Reads the round-trip time out of what ping prints, in English and Chinese and from more than one
 * tool. Stored outputs are first decoded from raw console bytes to text, then parsed; hand-written
 * lines go to the parser directly. An answer without a time gives no value, which differs from a
 * time of zero. The number scan underneath has its own table.
 */
#include "latency/ping_output.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/text/decode.hpp"

namespace {

using pathlyra::latency::first_number_in;
using pathlyra::latency::parse_ping_rtt;

// Binary mode keeps the bytes as stored, which matters for the GBK and UTF-16 files. A file that
// cannot be opened gives an empty string, not an error.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(PATHLYRA_FIXTURES_DIR) + "/ping/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ParsePingRtt, ReadsEveryToolOutputFixture) {
    struct Case {
        const char* file;
        std::optional<double> rtt;
    } cases[] = {
        {"en_reply.txt", 23.0},
        {"zh_reply_gbk.txt", 23.0},
        {"zh_reply_utf16le.txt", 23.0},
        {"zh_below_1ms_gbk.txt", 1.0},
        {"en_unreachable.txt", std::nullopt},
        {"en_timed_out.txt", std::nullopt},
        {"iputils_reply.txt", 0.215},
        {"iputils_unreachable.txt", std::nullopt},
        {"iputils_no_reply.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string bytes = fixture(c.file);
        // Without this stop, a missing fixture would pass in the cases that expect no time.
        ASSERT_FALSE(bytes.empty()) << c.file;
        EXPECT_EQ(parse_ping_rtt(pathlyra::text::decode_console_text(bytes)), c.rtt) << c.file;
    }
}

TEST(ParsePingRtt, LineRules) {
    struct Case {
        const char* label;
        const char* text;
        std::optional<double> rtt;
    } cases[] = {
        {"below one ms is one", "Reply from 1.1.1.1: bytes=32 time<1ms TTL=64", 1.0},
        {"fraction before a space", "64 bytes from 1.1.1.1: icmp_seq=1 ttl=64 time=12.5 ms", 12.5},
        {"capitalised Time falls to the token scan", "Reply from 1.1.1.1: bytes=32 Time=7ms TTL=64", 7.0},
        {"spaced marker", "Reply from 1.1.1.1: time = 4ms", 4.0},
        {"marker without a number lets the tokens try", "Reply from x: time=ms  9ms;", 9.0},
        {"upper-case MS token", "reply from x: 3MS", 3.0},
        {"mixed-case Ms token is no time", "reply from x: 3Ms", std::nullopt},
        {"no candidate marker", "Minimum = 23ms, Maximum = 23ms", std::nullopt},
        {"first reply line wins", "time=5ms\r\ntime=6ms\n", 5.0},
        {"Chinese spaced marker", "来自 1.1.1.1 的回复: 时间 <1ms", 1.0},
        {"white space around the line", "\u3000 bytes from a: time=2ms \t", 2.0},
        {"lone point gives nothing", "time=. time<8ms", 8.0},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ping_rtt(c.text), c.rtt) << c.label;
}

TEST(FirstNumberIn, TakesOneRunOfDigitsAndOnePoint) {
    struct Case {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"abc12.5.6", 12.5},  {"5.", 5.0},  {".5ms", 0.5}, {".", std::nullopt},
        {"ms", std::nullopt}, {"x-3", 3.0}, {"1..2", 1.0}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_number_in(c.text), c.number) << c.text;
}

}  // namespace
