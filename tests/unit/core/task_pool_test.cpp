/*
 * Runs TaskPool through a throwing task, blocking tasks that wait for each other, a full cap, and
 * a process that can start no further thread. Where counters or flags are checked after the pool
 * is gone, they are declared outside the block that holds it, since the tasks capture them by
 * reference and the destructor is what guarantees the tasks are finished. The other tests wait on
 * a promise with a limit of five minutes.
 */
#include "core/task_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace {

using pathlyra::TaskPool;

TEST(TaskPool, ThrowingTaskLeavesTheWorkerServing) {
    // With one worker, the 7 arrives only if the pool still serves its queue after the exception.
    TaskPool pool(TaskPool::Limits{.workers = 1});
    std::promise<int> after;
    pool.spawn([] { throw std::runtime_error("task failed on purpose"); });
    pool.spawn([&] { after.set_value(7); });
    auto future = after.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

// Blocking tasks that wait for each other only finish if each got a thread of its own.
TEST(TaskPool, BlockingPoolGrowsBeyondTheWorkers) {
    constexpr int kTasks = 12;
    TaskPool pool(TaskPool::Limits{.workers = 1, .blocking_max = 64});
    // No task passes the latch until all 12 have arrived, so 12 threads must be blocked at the
    // same time; the cap of 64 leaves room for them.
    std::latch all_running(kTasks);
    std::atomic<int> finished{0};
    std::promise<void> done;
    for (int i = 0; i < kTasks; ++i) {
        pool.spawn_blocking([&] {
            all_running.arrive_and_wait();
            // The atomic increment gives each task a different count, so exactly one sees 12. A
            // second set_value would throw.
            if (++finished == kTasks) done.set_value();
        });
    }
    EXPECT_EQ(done.get_future().wait_for(std::chrono::minutes(5)), std::future_status::ready);
}

TEST(TaskPool, CapQueuesTheRestAndDestructionRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    {
        TaskPool pool(TaskPool::Limits{.workers = 1, .blocking_max = 2, .blocking_idle_ms = 50});
        for (int i = 0; i < 20; ++i) {
            pool.spawn_blocking([&] {
                int now = ++running;
                int seen = most_running.load();
                // Raises the maximum without a lock. A failed exchange reloads seen, so the loop
                // ends once another task has stored a value at least as high.
                while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
                ++ran;
            });
            pool.spawn([&] { ++ran; });
        }
    }
    // 20 blocking and 20 ordinary tasks make 40, reached only if the destructor runs what is still
    // queued.
    EXPECT_EQ(ran.load(), 40);
    EXPECT_LE(most_running.load(), 2);
}

// With no thread to be had, a blocking task still runs (on a worker), and the pool still shuts down.
// The child process gives up root and may start no further thread.
TEST(TaskPool, BlockingTaskRunsWhenNoThreadCanBeCreated) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the child to a user with a thread limit";
    // The user switch cannot be undone, so it happens in a child process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            std::atomic<bool> ran{false};
            {
                TaskPool pool(TaskPool::Limits{.workers = 1});
                rlimit none{1, 1};
                // The group goes first, because after setuid the process may no longer change it.
                // The limit comes after the pool has been constructed.
                if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
                pool.spawn_blocking([&] { ran = true; });
            }
            code = ran ? 0 : 1;
        } catch (...) {
            code = 2;
        }
        // Leaves without running the exit handlers inherited from the parent.
        _exit(code);
    }
    int status = -1;
    // 6000 polls of 50 ms give the child about five minutes.
    for (int i = 0; i < 6000 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The initial -1 reads as neither exited nor signalled, so it marks a child that has not
    // ended.
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the pool did not shut down";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the task never ran, 2: spawning threw, 3: no user switch";
}

}  // namespace
