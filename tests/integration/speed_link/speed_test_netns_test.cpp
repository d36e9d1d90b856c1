// The full-length speed test across a rate-limited link between two network namespaces.
#include <gtest/gtest.h>

#include <cstdio>

#include "speed/speed_run.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"
#include "support/speed_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;

// The parameter is the link's limit in Mbit/s, used both to build the link and as the expected
// speed.
class SpeedTestAcrossLimitedLink : public ::testing::TestWithParam<int> {};

TEST_P(SpeedTestAcrossLimitedLink, MeasuresTheLimitWithinFivePercent) {
    const int rate = GetParam();
    std::string why_not;
    auto pair = test_support::NetnsPair::create(rate, why_not);
    // A pair that can't be created skips the test, with the reason create() left in why_not.
    if (!pair) GTEST_SKIP() << why_not;

    test_support::SpeedServer server;
    // The server starts on the far side and the test runs on the near side, so the transfers must
    // cross the limited link.
    pair->run_far([&] { server.start(test_support::NetnsPair::kFarAddress); });
    test_support::TempDir dir;
    auto data_store = store::init_data_store(dir.path());
    ASSERT_TRUE(data_store) << data_store.error();
    EventBus bus;
    speed::SpeedTestState state;

    // Starts as a failure, so a run that never assigns it fails the assertion below.
    Result<records::SpeedTestResult> result = fail("not run");
    pair->run_near([&] {
        speed::SpeedTestContext context{bus, **data_store, state, speed::SpeedTestServer{}};
        result =
            speed::perform_speed_test(context, {server.download_url(), server.upload_url(), std::nullopt});
    });
    // Stopped before the assertion, which returns early on failure.
    server.stop();
    ASSERT_TRUE(result) << result.error();
    std::printf("limit %d Mbit/s: download %.2f, upload %.2f\n", rate, result->download_mbps,
                result->upload_mbps);
    // At 100 this accepts 95 to 105, at 20 only 19 to 21.
    EXPECT_NEAR(result->download_mbps, rate, rate * 0.05);
    EXPECT_NEAR(result->upload_mbps, rate, rate * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpeedTestAcrossLimitedLink, ::testing::Values(100, 20));

}  // namespace
