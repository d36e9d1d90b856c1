/*
 * Tracks runs that can be stopped, together with the child process group each may wait on. The
 * slot and its run handles share one state block, so a handle may outlive the slot; each run also
 * has its own stop source. A run counts as active from its beginning until its handle is
 * destroyed, which releases its key and wakes waiters. Stopping only requests the end: the work
 * itself must notice it and let go of the handle.
 */
#include "core/run_slot.hpp"

#include <signal.h>

#include <functional>
#include <set>
#include <utility>

namespace pathlyra {

namespace detail {
struct RunState {
    std::stop_source source;
    std::mutex mutex;  // guards child_group
    std::optional<pid_t> child_group;
    // For a run alongside: stops it when its slot closes.
    std::optional<std::stop_callback<std::function<void()>>> on_close;
    std::optional<std::string> held_key;  // released when the run ends

    // The stop is requested before the lock is taken, and set_child_group() checks it under that
    // lock. Whichever comes second therefore sees the other, and the child is killed in either
    // order.
    void stop() {
        source.request_stop();
        std::lock_guard lock(mutex);
        // A negative pid addresses the whole process group; 0 is excluded because it would signal
        // the caller's own group.
        if (child_group && *child_group > 0) ::kill(-*child_group, SIGKILL);
    }
};
}  // namespace detail
using detail::RunState;

struct RunSlot::Shared {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<RunState> current;
    std::size_t active = 0;
    bool closed = false;
    std::stop_source closing;  // requested by close()
    std::set<std::string, std::less<>> held_keys;
};

RunSlot::Run::Run(std::shared_ptr<Shared> shared, std::shared_ptr<RunState> run)
    : shared_(std::move(shared)), run_(std::move(run)) {}

RunSlot::Run::~Run() {
    if (!shared_) return;  // moved from
    {
        std::lock_guard lock(shared_->mutex);
        // A superseded run finds a newer one here and must leave it in place.
        if (shared_->current == run_) shared_->current.reset();
        if (run_->held_key) shared_->held_keys.erase(*run_->held_key);
        --shared_->active;
    }
    shared_->ended.notify_all();
}

bool RunSlot::Run::current() const {
    return !run_->source.stop_requested();
}

void RunSlot::Run::stop() const {
    run_->stop();
}

std::stop_token RunSlot::Run::stop_token() const {
    return run_->source.get_token();
}

bool wait_for(std::stop_token stop, std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    bool stopped = wake.wait_for(lock, stop, duration, [] { return false; });
    // The predicate is constantly false, so wait_for() returns false after a timeout and after a
    // stop alike; the token tells them apart.
    return !stopped && !stop.stop_requested();
}

bool RunSlot::Run::wait_for(std::chrono::nanoseconds duration) const {
    return pathlyra::wait_for(run_->source.get_token(), duration);
}

void RunSlot::Run::set_child_group(pid_t group) const {
    std::lock_guard lock(run_->mutex);
    run_->child_group = group;
    // A stop that came before the child was known still ends it.
    if (run_->source.stop_requested() && group > 0) ::kill(-group, SIGKILL);
}

void RunSlot::Run::clear_child_group() const {
    std::lock_guard lock(run_->mutex);
    run_->child_group.reset();
}

RunSlot::RunSlot() : shared_(std::make_shared<Shared>()) {}

RunSlot::~RunSlot() {
    stop();
}

RunSlot::Run RunSlot::begin() {
    auto run = std::make_shared<RunState>();
    std::shared_ptr<RunState> previous;
    {
        std::lock_guard lock(shared_->mutex);
        previous = std::exchange(shared_->current, run);
        ++shared_->active;
        if (shared_->closed) run->stop();
    }
    // Stopped after the lock is released, because request_stop() runs registered callbacks on this
    // thread and one of them might use the slot.
    if (previous) previous->stop();
    return Run(shared_, std::move(run));
}

RunSlot::Run RunSlot::begin_alongside() {
    // The close callback keeps a raw pointer, since a shared one would make the state own itself.
    // Destroying the callback waits for a call in progress on another thread, so the pointer stays
    // valid.
    auto run = std::make_shared<RunState>();
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->active;
    }
    // Runs at once when the slot is already closed.
    run->on_close.emplace(shared_->closing.get_token(), [state = run.get()] { state->stop(); });
    return Run(shared_, std::move(run));
}

std::optional<RunSlot::Run> RunSlot::begin_alongside_holding(std::string key) {
    {
        std::lock_guard lock(shared_->mutex);
        // Checking and claiming the key are one step under the lock, so of two simultaneous
        // callers just one gets the run.
        if (!shared_->held_keys.insert(key).second) return std::nullopt;
    }
    Run run = begin_alongside();
    run.run_->held_key = std::move(key);
    return run;
}

void RunSlot::stop() {
    std::shared_ptr<RunState> current;
    {
        std::lock_guard lock(shared_->mutex);
        current = shared_->current;
    }
    if (current) current->stop();
}

void RunSlot::close() {
    {
        std::lock_guard lock(shared_->mutex);
        // Set before the stops below: a concurrent begin() either sees the flag and stops its own
        // run, or has already become current and is found by stop().
        shared_->closed = true;
    }
    shared_->closing.request_stop();
    stop();
}

bool RunSlot::stop_and_wait(std::chrono::milliseconds limit) {
    stop();
    std::unique_lock lock(shared_->mutex);
    // Runs alongside are counted but not stopped here, so one that goes on uses up the limit and
    // the result is false.
    return shared_->ended.wait_for(lock, limit, [&] { return shared_->active == 0; });
}

std::size_t RunSlot::active_runs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->active;
}

}  // namespace pathlyra
