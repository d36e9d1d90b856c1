#include "core/run_slot.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

TEST(RunSlot, NewerRunSupersedesOlderAndStopEndsOnlyItsOwnSlot) {
    RunSlot speed, latency;
    auto first = speed.begin();
    auto second = speed.begin();
    EXPECT_FALSE(first.current());
    EXPECT_TRUE(second.current());
    auto latency_run = latency.begin();
    speed.stop();
    EXPECT_FALSE(second.current());
    EXPECT_TRUE(latency_run.current());
    auto third = speed.begin();  // a stop does not refuse later runs
    EXPECT_TRUE(third.current());
}

TEST(RunSlot, StopCutsAWaitShort) {
    RunSlot slot;
    auto run = slot.begin();
    EXPECT_TRUE(run.wait_for(1ms));
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        slot.stop();
    });
    // A wait of an hour that answers "stopped" was cut short by the stop.
    EXPECT_FALSE(run.wait_for(std::chrono::hours(1)));
    stopper.join();
    EXPECT_FALSE(run.wait_for(1ms));
}

TEST(RunSlot, StopAndWaitWaitsForTheRunToEnd) {
    RunSlot slot;
    std::promise<void> began;
    std::thread worker([&] {
        auto run = slot.begin();
        began.set_value();
        while (run.wait_for(5ms)) {
        }
        std::this_thread::sleep_for(30ms);  // winding down after the stop
    });
    began.get_future().wait();
    EXPECT_EQ(slot.active_runs(), 1u);
    EXPECT_TRUE(slot.stop_and_wait(5min));
    EXPECT_EQ(slot.active_runs(), 0u);
    worker.join();
}

pid_t spawn_sleeper() {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char sleep_name[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

TEST(RunSlot, StopKillsTheChildGroupAlsoWhenTheStopCameFirst) {
    for (bool stop_first : {false, true}) {
        RunSlot slot;
        auto run = slot.begin();
        pid_t child = spawn_sleeper();
        if (stop_first) slot.stop();
        run.set_child_group(child);
        if (!stop_first) slot.begin();  // a newer start supersedes and stops this run
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "stop first: " << stop_first;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
}

TEST(RunSlot, ClearedChildIsNotKilled) {
    RunSlot slot;
    auto run = slot.begin();
    pid_t child = spawn_sleeper();
    run.set_child_group(child);
    run.clear_child_group();
    slot.stop();
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still running
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

// A closed slot (the program is ending) stops its run, and every run begun later, at once.
TEST(RunSlot, CloseStopsTheRunAndEveryLaterOne) {
    RunSlot slot;
    auto before = slot.begin();
    slot.close();
    EXPECT_FALSE(before.current());
    auto after = slot.begin();
    EXPECT_FALSE(after.current());
    EXPECT_FALSE(after.wait_for(std::chrono::seconds(30)));
}

// Runs alongside (several at once, as the assistant's answers to different conversations) end only with
// the program; the shutdown waits for them.
TEST(RunSlot, AKeyIsHeldByOneRunAtATimeUntilItEnds) {
    RunSlot slot;
    auto first = slot.begin_alongside_holding("s1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(slot.begin_alongside_holding("s1"));  // refused, the holder left running
    EXPECT_TRUE(first->current());
    auto other = slot.begin_alongside_holding("s2");
    ASSERT_TRUE(other);
    EXPECT_FALSE(slot.begin_alongside_holding("s2"));
    slot.stop();  // a stop of the slot's current run leaves runs alongside alone, keys included
    EXPECT_FALSE(slot.begin_alongside_holding("s1"));

    { auto moved = std::move(*first); }  // the key goes with the run, not with the object moved from
    auto again = slot.begin_alongside_holding("s1");
    ASSERT_TRUE(again);
    first.reset();
    EXPECT_FALSE(slot.begin_alongside_holding("s1"));
    EXPECT_TRUE(again->current());
    EXPECT_EQ(slot.active_runs(), 2u);

    slot.close();  // the program is ending: a holder begun now is stopped at once
    again.reset();
    auto late = slot.begin_alongside_holding("s1");
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->current());
}

TEST(RunSlot, RunsAlongsideEndOnlyWhenTheSlotCloses) {
    RunSlot slot;
    auto current = slot.begin();
    auto first = slot.begin_alongside();
    auto second = slot.begin_alongside();
    EXPECT_TRUE(current.current());  // supersedes nothing
    auto newer = slot.begin();
    slot.stop();
    EXPECT_FALSE(newer.current());
    EXPECT_TRUE(first.current());
    EXPECT_TRUE(second.current());
    EXPECT_EQ(slot.active_runs(), 4u);

    std::promise<void> began;
    std::thread worker([&, run = std::move(first)] {
        began.set_value();
        while (run.wait_for(std::chrono::hours(1))) {
        }
    });
    began.get_future().wait();
    { auto ended = std::move(current); }
    { auto ended = std::move(newer); }
    slot.close();
    EXPECT_FALSE(second.current());
    { auto ended = std::move(second); }
    EXPECT_TRUE(slot.stop_and_wait(5min));  // the worker's wait was cut short
    worker.join();
    auto late = slot.begin_alongside();
    EXPECT_FALSE(late.current());
    EXPECT_FALSE(late.wait_for(std::chrono::seconds(30)));
}

}  // namespace
