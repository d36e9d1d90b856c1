/*
 * Checks the parts of a speed measurement one by one, with times and byte counts passed in instead
 * of a real transfer. In the upload part, a chunk stream adds each chunk it hands out to the
 * shared phase counters and can take back what it counted in the current window. The rate tracker
 * turns such running totals into a smoothed rate and collects samples, from which the phase rate
 * is formed. The remaining tests cover the addresses, the progress text and the tick timing around
 * it.
 */
#include <gtest/gtest.h>

#include "speed/rate_tracker.hpp"
#include "speed/speed_run.hpp"
#include "speed/speed_workers.hpp"
#include "speed/tick_schedule.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::speed;

// The tracker takes running totals, not differences: total bytes and total milliseconds since the
// start. Each rate carries a factor of 1.04.
TEST(RateTracker, DecaysOnceAtTwoSecondsAndSamplesFromFour) {
    RateTracker tracker(0.01);
    // 125 bytes per ms is 1 Mbit/s before the factor.
    EXPECT_DOUBLE_EQ(tracker.update(125'000, 1000), 1.04);
    // At 2000 ms the first 1000 ms shrink to 10 ms of 1250 bytes, then a faster second is added.
    double rate = tracker.update(125'000 + 250'000, 2000);
    // About 2.07 Mbit/s. A plain average over both seconds would give 1.56, so the old slow second
    // has almost no weight left.
    EXPECT_DOUBLE_EQ(rate, (1250.0 + 250'000) / (10.0 + 1000) / 125 * 1.04);
    EXPECT_TRUE(tracker.samples().empty());
    tracker.update(375'000 + 250'000, 4000);
    tracker.update(100'000, 4100);  // the counter went back (a reset): no bytes, time still counts
    ASSERT_EQ(tracker.samples().size(), 2u);
    // The last 100 ms added time but no bytes, so the second sample must be lower.
    EXPECT_LT(tracker.samples()[1], tracker.samples()[0]);
}

TEST(RateTracker, RateZeroIsNeverSampled) {
    RateTracker tracker(0.1);
    EXPECT_EQ(tracker.update(0, 5000), 0);
    EXPECT_EQ(tracker.update(0, 6000), 0);
    EXPECT_TRUE(tracker.samples().empty());
    // With no samples the rate falls back to bytes over time: 2,500,000 bytes * 8 / 2 s = 10
    // Mbit/s, without the 1.04.
    EXPECT_EQ(phase_rate_mbps(tracker.samples(), 2'500'000, 2.0), 10.0);
    // Zero seconds must give 0 and not a division by zero.
    EXPECT_EQ(phase_rate_mbps({}, 0, 0), 0);
    // Samples take precedence over the byte count, and their mean is used: 90 / 3 = 30, where the
    // median would be 20.
    EXPECT_EQ(phase_rate_mbps({10, 20, 60}, 999, 1), 30);
}

TEST(RateTracker, BytesTakenBackLeaveTheEstimateAndNeverPushItBelowZero) {
    struct Case {
        const char* label;
        std::uint64_t taken_back;
        double rate;
    } cases[] = {
        {"part of what came", 50'000, 150'000.0 / 2000 / 125 * 1.04},
        {"more than the estimate holds", 500'000, 0},
    };
    for (const auto& c : cases) {
        // Moving the first decay to 60 s keeps it out of this test, so the expected rate is a
        // plain division: 150,000 / 2000 / 125 * 1.04 = 0.624.
        RateTracker tracker(0.1, {.first_decay_ms = 60'000});
        tracker.update(100'000, 1000);
        EXPECT_DOUBLE_EQ(tracker.update(200'000, 2000, c.taken_back), c.rate) << c.label;
        EXPECT_EQ(tracker.samples().size(), 0u) << c.label;
        // Taken back once only; a counter that went back (a new window) takes nothing.
        EXPECT_DOUBLE_EQ(tracker.update(200'000, 2000, c.taken_back), c.rate) << c.label;
        EXPECT_DOUBLE_EQ(tracker.update(200'000, 2000, 0), c.rate) << c.label;
    }
}

// Byte i is (17 + 37 * i) mod 251: the eighth is 276 - 251 = 25, and byte 251 is 17 again. The
// casts are needed because a signed char would show values above 127 as negative.
TEST(UploadPayload, CyclesModulo251) {
    auto payload = build_upload_payload();
    ASSERT_EQ(payload->size(), 4194304u);
    const unsigned char first[] = {17, 54, 91, 128, 165, 202, 239, 25};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>((*payload)[i]), first[i]) << i;
    EXPECT_EQ(static_cast<unsigned char>((*payload)[251]), 17);
    EXPECT_EQ(static_cast<unsigned char>(payload->back()), 195);
}

// An upload phase of its own whose deadline is far away, stopped with `run`.
WorkerParams upload_params(const RunSlot::Run& run) {
    WorkerParams params;
    params.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    params.stop = run.stop_token();
    params.phase = std::make_shared<PhaseShared>();
    params.payload = build_upload_payload();
    return params;
}

TEST(UploadChunkStream, CountsEachChunkAndEndsWhenTheRunStops) {
    RunSlot runs;
    auto run = runs.begin();
    WorkerParams params = upload_params(run);
    UploadChunkStream stream(params);
    // The 4 MiB payload holds exactly 64 chunks of 65536 bytes, so one more is needed to see it
    // wrap.
    for (int i = 0; i < 65; ++i) {
        auto chunk = stream.next();
        ASSERT_TRUE(chunk);
        ASSERT_EQ(chunk->size(), 65536u);
        if (i == 64) {
            EXPECT_EQ(*chunk, params.payload->substr(0, 65536));  // the 65th chunk starts over
        }
    }
    // Bytes count as soon as a chunk is handed out. The call after the stop returns nothing and
    // must leave the total alone.
    EXPECT_EQ(params.phase->bytes.load(), 65u * 65536u);
    runs.stop();
    EXPECT_FALSE(stream.next());
    EXPECT_EQ(params.phase->bytes.load(), 65u * 65536u);
}

TEST(UploadChunkStream, TakesBackOnlyWhatItCountedInTheCurrentWindow) {
    RunSlot runs;
    auto run = runs.begin();
    WorkerParams params = upload_params(run);
    PhaseShared& phase = *params.phase;

    UploadChunkStream spanning(params);
    spanning.next();  // in the warm-up
    phase.start_window();
    spanning.next();
    spanning.next();
    UploadChunkStream accepted(params);
    accepted.next();
    // Four chunks were handed out, but starting the window reset the count, so the warm-up chunk
    // is gone: two from the first stream and one from the second remain.
    EXPECT_EQ(phase.bytes.load(), 3 * kUploadChunkBytes);
    spanning.take_back();
    spanning.take_back();  // nothing left to give
    EXPECT_EQ(phase.taken_back.load(), 2 * kUploadChunkBytes);
    // Three chunks counted less two taken back leaves the one from the accepted stream.
    EXPECT_EQ(phase.window_bytes(), kUploadChunkBytes);

    UploadChunkStream stale(params);
    stale.next();
    phase.start_window();
    stale.take_back();  // its bytes went with the window before
    EXPECT_EQ(phase.taken_back.load(), 0u);
    EXPECT_EQ(phase.window_bytes(), 0u);
}

// Trimming includes the ideographic space U+3000. The scheme is matched in any letter case but
// kept as typed; any other scheme is treated as part of the address.
TEST(NormalizeSpeedUrl, TrimsAndAddsHttpsUnlessAnHttpSchemeIsThere) {
    struct Case {
        const char* given;
        const char* url;
    } cases[] = {
        {"  speed.test:8080/file.bin \u3000", "https://speed.test:8080/file.bin"},
        {"http://speed.test/x", "http://speed.test/x"},
        {"HTTP://speed.test/x", "HTTP://speed.test/x"},
        {"Https://speed.test", "Https://speed.test"},
        {"ftp://speed.test", "https://ftp://speed.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_speed_url(c.given), c.url) << c.given;
}

TEST(SpeedTestServer, DefaultEndpoints) {
    EXPECT_EQ((SpeedTestServer{"speed.test"}.default_download_url()), "http://speed.test:10808/lantest.bin");
    // An IPv6 host needs brackets, or its colons could not be told from the one before the port.
    EXPECT_EQ((SpeedTestServer{"2001:db8::5"}.default_upload_url()), "http://[2001:db8::5]:11356");
}

// A missing setting or one of the wrong type gives an empty host, not an error.
TEST(SpeedTestServer, FromTheDeploymentSetting) {
    json::Json host = " speed.example.test ";
    json::Json number = 5;
    EXPECT_EQ(speed_test_server_from_setting(&host).host, "speed.example.test");
    EXPECT_EQ(speed_test_server_from_setting(&number).host, "");
    EXPECT_EQ(speed_test_server_from_setting(nullptr).host, "");
}

TEST(SpeedProgress, KeysInOrder) {
    // Compares text because parsed values would not show key order or that whole numbers are
    // written as 0.0.
    EXPECT_EQ(json::to_text(SpeedProgress{"upload", 93.21, 1.5, 0, 0, 0.1, 0.75}),
              R"({"phase":"upload","download_mbps":93.21,"upload_mbps":1.5,"latency_ms":0.0,)"
              R"("jitter_ms":0.0,"timestamp":0.1,"progress":0.75})");
}

TEST(TickSchedule, LateTicksKeepTheGridAndMissedOnesAreSkipped) {
    using std::chrono::milliseconds;
    const TickSchedule::TimePoint start{};
    TickSchedule ticks(start, milliseconds(100));
    struct Step {
        int now_ms;
        int wait_ms;
    };
    // On time; 30 ms late (the grid stays); 150 ms late (the tick at 300 is skipped, the one at 400 is taken
    // at once); then on the grid again.
    const Step steps[] = {{0, 100}, {130, 70}, {450, 0}, {460, 40}, {590, 10}};
    // Each call uses up a tick, so the order of the steps matters. At 130 ms the next tick is 200,
    // hence 70; at 450 ms the tick at 400 is due already, hence 0; at 460 ms the next is 500,
    // hence 40.
    for (const auto& step : steps) {
        EXPECT_EQ(ticks.until_next(start + milliseconds(step.now_ms)), milliseconds(step.wait_ms))
            << "at " << step.now_ms << " ms";
    }
}

}  // namespace
