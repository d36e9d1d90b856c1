// How the health check scores its three measurements.
#include <gtest/gtest.h>

#include "host/health_check.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::host;

records::ActiveNetworkInfo network(std::string name, std::string kind, bool dual = false) {
    records::ActiveNetworkInfo info;
    info.activeInterfaceName = std::move(name);
    info.activeInterfaceType = std::move(kind);
    info.dualConnected = dual;
    return info;
}

TEST(HealthScores, Network) {
    // The score depends on more than the kind. A name that is blank after trimming (U+3000
    // included), or the placeholder for no interface, gives 0 whatever the kind and the dual flag
    // say. A dual connection gives 8 even on Ethernet. The kind is matched with its case, so
    // "Wifi" falls to the 6 of an unrecognised kind.
    const std::tuple<records::ActiveNetworkInfo, std::uint32_t, const char*> cases[] = {
        {network("eth0", "ethernet"), 10, "有线连接（eth0）"},
        {network(" wlan0 ", "wifi"), 8, "Wi-Fi 连接（wlan0）"},
        {network("eth0", "ethernet", true), 8, "双连接（主用 eth0）"},
        {network("ppp0", "other"), 6, "已联网（ppp0）"},
        {network("modem", "Wifi"), 6, "已联网（modem）"},
        {network("\u3000 ", "ethernet"), 0, "未联网"},
        {network("未知接口", "wifi", true), 0, "未联网"},
        {network("", "unknown"), 0, "未联网"},
    };
    for (const auto& [info, score, detail] : cases) {
        auto part = score_network(info);
        EXPECT_EQ(part.score, score) << detail;
        EXPECT_EQ(part.detail, detail);
    }
}

TEST(HealthScores, QualityFromTheMeanLatencyOfTheSitesThatAnswered) {
    struct Case {
        std::vector<SiteProbe> probes;
        std::uint32_t score;
        std::optional<std::uint64_t> mean;
        const char* detail;
    };
    // The upper bound of each latency step belongs to the better score: 80 ms gives 60 and 81 ms
    // gives 52. The mean drops its fraction, so 20 and 41 give 30, not 30.5. Sites that failed are
    // left out of the mean but stay in the count: 30, 40 and 35 average 35 and show as 3/4. With
    // no answer the mean is empty rather than 0, which would read as a perfect latency.
    const Case cases[] = {
        {{{true, 80}}, 60, 80, "80 ms"},
        {{{true, 81}}, 52, 81, "81 ms"},
        {{{true, 150}}, 52, 150, "150 ms"},
        {{{true, 250}}, 42, 250, "250 ms"},
        {{{true, 400}}, 30, 400, "400 ms"},
        {{{true, 600}}, 16, 600, "600 ms"},
        {{{true, 601}}, 6, 601, "601 ms"},
        {{{true, 20}, {true, 41}}, 60, 30, "30 ms（2/2 站点）"},
        {{{true, 30}, {false, 0}, {true, 40}, {true, 35}}, 60, 35, "35 ms（3/4 站点）"},
        {{{false, 0}, {false, 0}}, 0, std::nullopt, "网络不可达"},
        {{}, 0, std::nullopt, "网络不可达"},
    };
    for (const Case& c : cases) {
        auto quality = score_quality(c.probes);
        EXPECT_EQ(quality.score, c.score) << c.detail;
        EXPECT_EQ(quality.mean_ms, c.mean) << c.detail;
        EXPECT_EQ(quality.detail, c.detail);
    }
}

TEST(HealthScores, ResourcesWithHalvesRoundedToEven) {
    // Rounding affects the text and not the score: 30.1 shows as 30% but already scores below 30.
    // Halves go to the even neighbour, so 42.5 shows 42 and 43.5 shows 44. A NaN processor load
    // does not void the result: 16 points remain with memory at 0%, and the text says NaN.
    const std::tuple<float, float, std::uint32_t, const char*> cases[] = {
        {30, 50, 30, "CPU 30%，内存 50%"},
        {30.1f, 50.5f, 24, "CPU 30%，内存 50%"},
        {42.5f, 43.5f, 27, "CPU 42%，内存 44%"},
        {70, 80, 16, "CPU 70%，内存 80%"},
        {85, 90, 8, "CPU 85%，内存 90%"},
        {85.5f, 90.5f, 2, "CPU 86%，内存 90%"},
        {std::nanf(""), 0, 16, "CPU NaN%，内存 0%"},
    };
    for (const auto& [cpu, memory, score, detail] : cases) {
        auto part = score_resources(cpu, memory);
        EXPECT_EQ(part.score, score) << detail;
        EXPECT_EQ(part.detail, detail);
    }
}

TEST(HealthScores, SiteUrls) {
    EXPECT_EQ(health_check_url("example.test"), "http://example.test");
    EXPECT_EQ(health_check_url("https://example.test/x"), "https://example.test/x");
    EXPECT_EQ(health_check_url("HTTPS://example.test"), "http://HTTPS://example.test");
    EXPECT_EQ(health_check_url(" example.test"), "http:// example.test");
}

}  // namespace
