#pragma once
// The shared runtime for work that leaves the calling thread: a fixed set of workers for short tasks and
// a blocking pool that grows on demand (up to a cap) for tasks that wait on sockets, children, files or
// the database. Tasks are fire-and-forget; a task that throws is logged and the worker goes on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pathlyra {

class TaskPool {
  public:
    using Task = std::function<void()>;

    struct Limits {
        std::size_t workers = 0;                // 0: one per hardware thread
        std::size_t blocking_max = 512;         // threads of the blocking pool at most
        std::size_t blocking_idle_ms = 10'000;  // an idle blocking thread ends after this long
    };

    TaskPool();
    explicit TaskPool(Limits limits);
    // shutdown().
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // A short task on the fixed workers.
    void spawn(Task task);
    // A task that may block; it gets a thread of its own as long as the cap allows.
    void spawn_blocking(Task task);
    // Runs the tasks already queued, then joins every thread. Tasks spawned afterwards are dropped
    // without running (destroyed on the caller's thread).
    void shutdown();

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Task> tasks;
        bool stopping = false;
    };
    void worker_loop();
    void blocking_loop();
    static void run_guarded(Task& task);

    Limits limits_;
    Queue workers_queue_;
    std::vector<std::thread> workers_;

    Queue blocking_queue_;
    std::size_t blocking_threads_ = 0;  // guarded by blocking_queue_.mutex
    std::size_t blocking_idle_ = 0;     // guarded by blocking_queue_.mutex
    std::condition_variable blocking_done_;
    std::mutex shutdown_mutex_;
    bool shut_down_ = false;  // guarded by shutdown_mutex_
};

// The process-wide pool that command bodies and their background work share.
TaskPool& shared_task_pool();

}  // namespace pathlyra
