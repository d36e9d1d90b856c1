/*
 * Runs posted tasks on two threads, each with its own queue, lock and wake-up signal, so the lanes
 * share no state. Draining marks a queue as stopping, and its thread leaves once the queue is
 * empty.
 */
#include "command/serial_lanes.hpp"

#include <exception>

namespace pathlyra::command {

SerialLanes::SerialLanes() {
    quick_.thread = std::jthread([this] { loop(quick_); });
    long_running_.thread = std::jthread([this] { loop(long_running_); });
}

SerialLanes::~SerialLanes() {
    drain();
}

void SerialLanes::post(Lane lane, Task task) {
    Queue& queue = lane == Lane::quick ? quick_ : long_running_;
    {
        std::lock_guard lock(queue.mutex);
        // The dropped task is destroyed unrun, which releases what it captured.
        if (queue.stopping) return;
        queue.tasks.push_back(std::move(task));
    }
    queue.ready.notify_one();
}

void SerialLanes::drain() {
    for (Queue* queue : {&quick_, &long_running_}) {
        {
            std::lock_guard lock(queue->mutex);
            queue->stopping = true;
        }
        queue->ready.notify_all();
        // A thread cannot join itself, so a drain called from a lane's own task skips that lane. A
        // repeated drain finds nothing joinable.
        if (queue->thread.joinable() && queue->thread.get_id() != std::this_thread::get_id())
            queue->thread.join();
    }
}

void SerialLanes::loop(Queue& queue) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(queue.mutex);
            queue.ready.wait(lock, [&] { return queue.stopping || !queue.tasks.empty(); });
            // An empty queue here means stopping was set; tasks still queued at that point run
            // first.
            if (queue.tasks.empty()) return;
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        // A task answers its own errors; nothing it throws may end the lane.
        try {
            task();
        } catch (...) {
        }
    }
}

}  // namespace pathlyra::command
