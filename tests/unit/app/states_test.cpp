/*
 * Checks that a newly begun run makes the one before it stale, and that the AI secrets start with
 * a model but no key.
 */
#include <gtest/gtest.h>

#include "app/command.hpp"
#include "app/states.hpp"

namespace {

TEST(RunCounter, NewerRunSupersedesOlder) {
    pathlyra::app::SpeedTestState speed;
    pathlyra::app::LatencyTestState latency;
    auto first = speed.runs.begin_run();
    auto second = speed.runs.begin_run();
    EXPECT_FALSE(speed.runs.is_current(first));
    EXPECT_TRUE(speed.runs.is_current(second));
    auto latency_run = latency.runs.begin_run();
    // Cancelling makes even the newest speed run stale, while the latency run, counted separately,
    // stays current.
    speed.runs.cancel_runs();
    EXPECT_FALSE(speed.runs.is_current(second));
    EXPECT_TRUE(latency.runs.is_current(latency_run));
}

TEST(AiSecretsState, StartsWithDefaultModelAndNoCredentials) {
    pathlyra::app::AiSecretsState secrets;
    EXPECT_EQ(**secrets.model.lock(), "Qwen3-235B-A22B");
    EXPECT_TRUE((*secrets.api_key.lock())->empty());
}

}  // namespace
