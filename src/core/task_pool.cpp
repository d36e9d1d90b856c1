/*
 * Runs queued tasks on two sets of threads, each with its own queue and mutex. Fixed workers sleep
 * until a task arrives, while blocking threads are started as the queue outgrows the idle ones and
 * end after an idle period. Both take tasks from the front and run them outside the lock. Shutdown
 * drains the workers first and the blocking side second, so a worker's last tasks can still hand
 * over blocking work.
 */
#include "core/task_pool.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "core/log.hpp"

namespace pathlyra {

TaskPool::TaskPool() : TaskPool(Limits{}) {}

TaskPool::TaskPool(Limits limits) : limits_(limits) {
    // hardware_concurrency() may return 0 when the number is unknown; the automatic choice is at
    // least 2 workers.
    std::size_t count = limits_.workers ? limits_.workers : std::max(2u, std::thread::hardware_concurrency());
    limits_.blocking_max = std::max<std::size_t>(1, limits_.blocking_max);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskPool::~TaskPool() {
    shutdown();
}

void TaskPool::shutdown() {
    // Held to the end, so a second caller returns only once the first has finished. Call it from
    // outside the pool: a worker would have to join itself.
    std::lock_guard once(shutdown_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    {
        std::lock_guard lock(workers_queue_.mutex);
        workers_queue_.stopping = true;
    }
    workers_queue_.ready.notify_all();
    for (auto& thread : workers_) thread.join();

    std::unique_lock lock(blocking_queue_.mutex);
    blocking_queue_.stopping = true;
    blocking_queue_.ready.notify_all();
    // The wait releases the queue mutex, which the blocking threads need to drain the queue and
    // count themselves out.
    blocking_done_.wait(lock, [this] { return blocking_threads_ == 0; });
}

void TaskPool::run_guarded(Task& task) {
    // An exception leaving a thread's function would terminate the whole process.
    try {
        task();
    } catch (const std::exception& error) {
        log::error("task failed: {}", error.what());
    } catch (...) {
        log::error("task failed with an unknown exception");
    }
}

void TaskPool::spawn(Task task) {
    {
        std::lock_guard lock(workers_queue_.mutex);
        if (workers_queue_.stopping) return;
        workers_queue_.tasks.push_back(std::move(task));
    }
    workers_queue_.ready.notify_one();
}

void TaskPool::worker_loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(workers_queue_.mutex);
            workers_queue_.ready.wait(
                lock, [this] { return workers_queue_.stopping || !workers_queue_.tasks.empty(); });
            // Stopping alone does not end a worker; it leaves once the queue is empty too.
            if (workers_queue_.tasks.empty()) return;
            task = std::move(workers_queue_.tasks.front());
            workers_queue_.tasks.pop_front();
        }
        run_guarded(task);
    }
}

void TaskPool::spawn_blocking(Task task) {
    std::unique_lock lock(blocking_queue_.mutex);
    if (blocking_queue_.stopping) {
        lock.unlock();
        return;  // the task is destroyed here, outside the lock
    }
    blocking_queue_.tasks.push_back(std::move(task));
    // The new task is already counted. With one idle thread and two queued tasks, 1 >= 2 fails and
    // another thread starts; with two idle, a wake-up is enough. At the cap the task waits for a
    // busy thread.
    if (blocking_idle_ >= blocking_queue_.tasks.size() || blocking_threads_ >= limits_.blocking_max) {
        blocking_queue_.ready.notify_one();
        return;
    }
    ++blocking_threads_;
    try {
        // Detached: the destructor waits for the count to reach zero instead of joining.
        std::thread([this] { blocking_loop(); }).detach();
    } catch (const std::system_error&) {
        // The system gives no more threads: a running blocking thread takes the task later, or, with
        // none left, a worker does, so that no task (and no command's answer) is stranded.
        --blocking_threads_;
        if (blocking_threads_ > 0) {
            blocking_queue_.ready.notify_one();
            return;
        }
        // The lock has been held since the push, so the last entry is still this caller's task.
        Task stranded = std::move(blocking_queue_.tasks.back());
        blocking_queue_.tasks.pop_back();
        lock.unlock();
        spawn(std::move(stranded));
    }
}

void TaskPool::blocking_loop() {
    std::unique_lock lock(blocking_queue_.mutex);
    for (;;) {
        if (blocking_queue_.tasks.empty()) {
            if (blocking_queue_.stopping) break;
            ++blocking_idle_;
            bool woke = blocking_queue_.ready.wait_for(
                lock, std::chrono::milliseconds(limits_.blocking_idle_ms),
                [this] { return blocking_queue_.stopping || !blocking_queue_.tasks.empty(); });
            --blocking_idle_;
            // The predicate is tested once more at the timeout, so a thread leaves only if there
            // is no task and no shutdown.
            if (!woke) break;
            continue;
        }
        Task task = std::move(blocking_queue_.tasks.front());
        blocking_queue_.tasks.pop_front();
        lock.unlock();
        run_guarded(task);
        // Destroys the captured objects before locking again, since their destructors may call
        // spawn_blocking() and need the same mutex.
        task = nullptr;
        lock.lock();
    }
    --blocking_threads_;
    // Notified under the mutex, so shutdown() cannot return, and the pool cannot go away, while
    // this thread still uses the condition variable.
    if (blocking_threads_ == 0) blocking_done_.notify_all();
}

TaskPool& shared_task_pool() {
    // Never destroyed: detached background work may still hold it while the process exits.
    static auto* pool = new TaskPool();
    return *pool;
}

}  // namespace pathlyra
