// When a resource sample counts as an anomaly.
#include "host/anomaly_window.hpp"

#include <gtest/gtest.h>

namespace {

using pathlyra::host::AnomalyWindow;
using pathlyra::host::detect_resource_anomaly;

// Feeds equal readings for all four series and expects none of them to be reported. `ts` is a
// reference and is advanced before each call, so after the loop it holds the time of the last
// sample and the caller can go on from there.
void fill(AnomalyWindow& window, int samples, float value, std::uint64_t& ts) {
    for (int i = 0; i < samples; ++i)
        EXPECT_FALSE(detect_resource_anomaly(window, value, value, value, value, ts += 1000));
}

TEST(AnomalyWindow, NoJudgementBeforeThreeSamples) {
    AnomalyWindow window;
    std::uint64_t ts = 100'000;
    fill(window, 2, 0, ts);
    // With two zeros in the window, 100 would be far above the mean, yet it is not judged. The
    // count is the one before this sample is added: `filled` reaches 3 here, and the next sample
    // would be judged.
    EXPECT_FALSE(detect_resource_anomaly(window, 100, 100, 100, 100, ts += 1000));
    EXPECT_EQ(window.filled, 3u);
}

TEST(AnomalyWindow, MoreThanTwentyPointsAboveTheMeanOfAnySeries) {
    struct Case {
        float cpu, memory, disk, gpu;
        bool anomalous;
    };
    // Three samples of 10 give a mean of 10, so 30 is exactly 20 above and passes, while 30.1 is
    // reported. One series is enough, and a fall to -50 does not count.
    const Case cases[] = {
        {30, 10, 10, 10, false}, {30.1f, 10, 10, 10, true}, {10, 30.5f, 10, 10, true},
        {10, 10, 31, 10, true},  {10, 10, 10, 31, true},    {-50, -50, -50, -50, false},
    };
    for (const Case& c : cases) {
        AnomalyWindow window;
        std::uint64_t ts = 100'000;
        fill(window, 3, 10, ts);
        EXPECT_EQ(detect_resource_anomaly(window, c.cpu, c.memory, c.disk, c.gpu, ts += 1000), c.anomalous)
            << c.cpu << " " << c.memory << " " << c.disk << " " << c.gpu;
    }
}

TEST(AnomalyWindow, AtMostOneReportPer5SecondsAndSuppressedOnesDoNotExtendIt) {
    AnomalyWindow window;
    std::uint64_t ts = 100'000;
    fill(window, 5, 0, ts);
    EXPECT_TRUE(detect_resource_anomaly(window, 90, 0, 0, 0, 200'000));
    // The window now holds 90 once: the mean is 18, so 60 is still 42 points above it.
    EXPECT_FALSE(detect_resource_anomaly(window, 60, 0, 0, 0, 204'999));
    // Exactly 5000 ms after the report at 200'000. Had the suppressed sample at 204'999 restarted
    // the wait, this one would be refused too.
    EXPECT_TRUE(detect_resource_anomaly(window, 80, 0, 0, 0, 205'000));
    EXPECT_EQ(window.last_anomaly_ms, 205'000u);
}

TEST(AnomalyWindow, TheWindowHoldsTheLastFiveSamples) {
    AnomalyWindow window;
    std::uint64_t ts = 100'000;
    fill(window, 5, 50, ts);
    fill(window, 5, 0, ts);
    EXPECT_EQ(window.cpu, (std::array<float, 5>{0, 0, 0, 0, 0}));
    EXPECT_EQ(window.next_slot, 0u);
    // A single 50 left in the window would raise the mean to 10 and put 21 just 11 above it. The
    // report therefore shows that the old samples are gone.
    EXPECT_TRUE(detect_resource_anomaly(window, 21, 0, 0, 0, ts += 10'000));
}

}  // namespace
