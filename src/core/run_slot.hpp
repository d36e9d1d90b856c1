#pragma once
// One slot for the runs of a start/stop pair (a speed test, a trace, a capture …): a newer start
// supersedes the current run, a stop ends it, and a child process the run waits on is killed with its
// process group. Loops ask current() and sleep through wait_for(), which a stop cuts short.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace pathlyra {

namespace detail {
struct RunState;
}  // namespace detail

// Sleeps for `duration` or until `stop` is requested; true when the whole time passed.
bool wait_for(std::stop_token stop, std::chrono::nanoseconds duration);

class RunSlot {
    struct Shared;

  public:
    class Run {
      public:
        Run(Run&&) noexcept = default;
        Run& operator=(Run&&) noexcept = default;
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        // Leaving the run marks it ended, so that a shutdown waiting for it goes on.
        ~Run();

        // Neither stopped nor superseded.
        bool current() const;
        // Stops this run (never a newer one), as a run that ends by itself does for its helpers.
        void stop() const;
        std::stop_token stop_token() const;
        // Sleeps for `duration` or until the run stops; true when the whole time passed.
        bool wait_for(std::chrono::nanoseconds duration) const;
        // The process group of the child the run waits on; a stop kills it. Cleared when the child ended.
        void set_child_group(pid_t group) const;
        void clear_child_group() const;

      private:
        friend class RunSlot;
        Run(std::shared_ptr<Shared> shared, std::shared_ptr<detail::RunState> run);
        std::shared_ptr<Shared> shared_;
        std::shared_ptr<detail::RunState> run_;
    };

    RunSlot();
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    // Stops the current run; does not wait for it.
    ~RunSlot();

    // A new run; the one before it is stopped.
    Run begin();
    // A run beside the others (one of several that may go at once): it supersedes nothing and neither a
    // newer begin() nor stop() ends it; close() does, and stop_and_wait() waits for it.
    Run begin_alongside();
    // A run alongside that holds `key` until it ends; none while another run of the slot holds the key
    // (one at a time per key, the later refused rather than superseding).
    std::optional<Run> begin_alongside_holding(std::string key);
    // Stops the current run, if any.
    void stop();
    // Stops the current run and every run alongside, and every later one as it begins: the program is
    // ending.
    void close();
    // Stops the current run and waits until every run of the slot has ended, at most `limit`; true
    // when they all ended.
    bool stop_and_wait(std::chrono::milliseconds limit);
    // How many runs have begun and not yet ended.
    std::size_t active_runs() const;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace pathlyra
