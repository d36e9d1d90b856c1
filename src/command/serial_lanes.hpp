#pragma once
// Where sync commands run: one thread per lane, tasks in arrival order, one at a time, so that no sync
// body ever runs on the window's main loop and a stop never waits behind a long body of the other lane.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pathlyra::command {

class SerialLanes {
  public:
    using Task = std::function<void()>;
    enum class Lane { quick, long_running };

    SerialLanes();
    // Runs what is queued, then joins both threads.
    ~SerialLanes();
    SerialLanes(const SerialLanes&) = delete;
    SerialLanes& operator=(const SerialLanes&) = delete;

    void post(Lane lane, Task task);
    // Waits until both lanes have run everything queued so far, then refuses new tasks (they are
    // dropped, which answers their invocation with an error).
    void drain();

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Task> tasks;
        bool stopping = false;
        std::jthread thread;
    };
    static void loop(Queue& queue);
    Queue quick_;
    Queue long_running_;
};

}  // namespace pathlyra::command
