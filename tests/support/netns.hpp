#pragma once
// A pair of network namespaces made by tests/net/netns_pair.sh for one test, removed at its end. Work
// runs on a side through a thread that has entered that namespace; threads and child processes it
// starts inherit it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.hpp"

namespace pathlyra::test_support {

class NetnsPair {
  public:
    static constexpr const char* kNearAddress = "10.77.0.1";
    static constexpr const char* kFarAddress = "10.77.0.2";

    // The pair, or none with the reason in `why_not` (no rights, no tools).
    static std::unique_ptr<NetnsPair> create(int rate_mbit, std::string& why_not) {
        static std::atomic<int> sequence{0};
        std::string name = "pl" + std::to_string(::getpid()) + "x" + std::to_string(sequence++);
        auto made = script({"create", name, std::to_string(rate_mbit)});
        if (!made || made->exit_code != 0) {
            why_not = made ? "network namespaces unavailable: " + made->standard_error : made.error();
            script({"teardown", name});
            return nullptr;
        }
        return std::unique_ptr<NetnsPair>(new NetnsPair(name));
    }
    ~NetnsPair() { script({"teardown", name_}); }

    // Runs `work` on a thread inside the near or far namespace and waits for it.
    void run_near(const std::function<void()>& work) const { run_in(name_ + "-n", work); }
    void run_far(const std::function<void()>& work) const { run_in(name_ + "-f", work); }
    std::string near() const { return name_ + "-n"; }
    std::string far() const { return name_ + "-f"; }
    std::string near_device() const { return name_ + "a"; }
    // The far side answers ICMP echo requests or ignores them.
    void far_echo(bool on) const { script({"echo", name_, on ? "on" : "off"}); }

  private:
    explicit NetnsPair(std::string name) : name_(std::move(name)) {}

    static Result<platform::ChildOutcome> script(std::vector<std::string> arguments) {
        return platform::run_child({std::string(PATHLYRA_SOURCE_DIR) + "/tests/net/netns_pair.sh",
                                    std::move(arguments),
                                    {},
                                    std::chrono::seconds(30)});
    }
    static void run_in(const std::string& ns, const std::function<void()>& work) {
        std::thread([&] {
            int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + ns);
            ::close(fd);
            work();
        }).join();
    }

    std::string name_;
};

}  // namespace pathlyra::test_support
