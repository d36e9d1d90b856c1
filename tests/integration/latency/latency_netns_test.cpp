// The latency test with the system's ping tool against the far side of a namespace pair.
#include <gtest/gtest.h>

#include "latency/latency_run.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;

TEST(LatencyTestAcrossNamespaces, FarHostIgnoringEchoForAWhileCountsAsLoss) {
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    test_support::TempDir dir;
    auto data_store = store::init_data_store(dir.path());
    ASSERT_TRUE(data_store) << data_store.error();
    EventBus bus;
    latency::LatencyTestState state;
    std::vector<double> rtts;
    // Events come on the run's own thread, so the echo is switched between two requests.
    bus.listen(std::string(latency::kLatencyPingEvent), [&](const json::Json& event) {
        if (event["phase"] != "testing") return;
        rtts.push_back(event["rtt_ms"]);
        // The second reply switches the far side's echo off, so requests 3 and 4 go unanswered;
        // the fourth event, itself a loss, switches it on again for 5 and 6. Losses must be pushed
        // too, or the size would never reach 4.
        if (rtts.size() == 2) pair->far_echo(false);
        if (rtts.size() == 4) pair->far_echo(true);
    });

    // Starts as a failure, so the assertion below fails if no result was ever assigned inside the
    // namespace.
    Result<std::vector<records::LatencySiteResult>> results = fail("not run");
    pair->run_near([&] {
        latency::LatencyTestContext context{bus, **data_store, state};
        results = latency::perform_latency_test(
            context,
            {{{"far", std::string("http://") + test_support::NetnsPair::kFarAddress + "/"}}, 6, 1, "live"});
    });
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(rtts.size(), 6u);
    for (std::size_t i : {0u, 1u, 4u, 5u}) EXPECT_GT(rtts[i], 0) << i;
    EXPECT_EQ(rtts[2], -1);
    EXPECT_EQ(rtts[3], -1);
    // 2 of 6 requests lost is 33.333 percent, kept to two decimals. A site that still had replies
    // is stored as "ok".
    EXPECT_EQ((*results)[0].packet_loss_pct, 33.33);
    // Only the host is left of the address given: the scheme and the closing slash are gone.
    EXPECT_EQ((*results)[0].url, test_support::NetnsPair::kFarAddress);
    EXPECT_EQ(test_support::sqlite_rows((*data_store)->db_path,
                                        "SELECT scene, packet_loss_pct, status FROM latency_samples"),
              (std::vector<std::vector<std::string>>{{"live", "33.33", "ok"}}));
}

}  // namespace
