#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace pathlyra::shell {
namespace {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool scheduled = false;
};

MainQueue& queue() {
    static MainQueue instance;
    return instance;
}

// One idle source drains everything posted so far; a burst of events costs one wake-up.
gboolean drain(gpointer) {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue().mutex);
        batch.swap(queue().pending);
        queue().scheduled = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> work) {
    std::lock_guard lock(queue().mutex);
    queue().pending.push_back(std::move(work));
    if (!queue().scheduled) {
        queue().scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

}  // namespace pathlyra::shell
