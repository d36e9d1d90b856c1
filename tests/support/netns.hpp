#pragma once
// A pair of network namespaces made by tests/net/netns_pair.sh for one test, removed at its end. Work
// runs on a side through a thread that has entered that namespace; threads and child processes it
// starts inherit it.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

namespace pathlyra::test_support {

// Runs `work` on a thread that first calls `enter`, waits for it, and hands back an exception it threw.
inline void run_on_thread(const std::function<void()>& enter, const std::function<void()>& work) {
    std::exception_ptr thrown;
    std::thread([&] {
        try {
            enter();
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    }).join();
    if (thrown) std::rethrow_exception(thrown);
}

// Runs `work` on a thread inside the named namespace (as `ip netns` names it); threads and children it
// starts stay inside.
inline void run_in_named_netns(const std::string& ns, const std::function<void()>& work) {
    run_on_thread(
        [&] {
            int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + ns);
            ::close(fd);
        },
        work);
}

// Runs `work` on a thread in a network namespace of its own with its loopback up, so that fixed ports
// (a DNS server's 53, a service's own port) are free whatever else runs on the machine. False, with the
// reason, when namespaces cannot be made here.
inline bool run_in_private_netns(const std::function<void()>& work, std::string& why_not) {
    bool entered = false;
    run_on_thread(
        [&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                why_not = std::string("network namespaces unavailable: ") + std::strerror(errno);
                return;
            }
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strcpy(request.ifr_name, "lo");
            bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
            if (fd >= 0) ::close(fd);
            if (!up) {
                why_not = "cannot bring the loopback up in a new namespace";
                return;
            }
            entered = true;
        },
        [&] {
            if (entered) work();
        });
    return entered;
}

// A named namespace made for one test and shaped with `ip` commands run inside it; removed at its end.
class ScratchNetns {
  public:
    static std::unique_ptr<ScratchNetns> create(std::string& why_not) {
        static std::atomic<int> sequence{0};
        std::string name = "plh" + std::to_string(::getpid()) + "x" + std::to_string(sequence++);
        auto made = platform::run_child({"ip", {"netns", "add", name}, {}, std::chrono::seconds(10)});
        if (!made || made->exit_code != 0) {
            why_not = made ? "network namespaces unavailable: " + made->standard_error : made.error();
            return nullptr;
        }
        auto netns = std::unique_ptr<ScratchNetns>(new ScratchNetns(name));
        netns->ip({"link", "set", "lo", "up"});
        return netns;
    }
    ~ScratchNetns() { platform::run_child({"ip", {"netns", "del", name_}, {}, std::chrono::seconds(10)}); }

    // `ip -n NAME args…`; the error output when it fails.
    std::string ip(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"-n", name_});
        auto outcome = platform::run_child({"ip", std::move(arguments), {}, std::chrono::seconds(10)});
        if (!outcome) return outcome.error();
        return outcome->exit_code == 0 ? std::string() : "ip: " + outcome->standard_error;
    }
    void run(const std::function<void()>& work) const { run_in_named_netns(name_, work); }
    const std::string& name() const { return name_; }

  private:
    explicit ScratchNetns(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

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
        run_in_named_netns(ns, work);
    }

    std::string name_;
};

// A chain client - r1 - … - rN - server made by tests/net/netns_chain.sh; router i answers from
// 10.81.i.2 and the server is 10.81.N+1.2.
class NetnsChain {
  public:
    // The chain, or none with the reason in `why_not`. With `ping_group` the client allows unprivileged
    // ICMP sockets for those groups.
    static std::unique_ptr<NetnsChain> create(int routers, std::string& why_not,
                                              std::string ping_group = "") {
        static std::atomic<int> sequence{0};
        std::string name = "pc" + std::to_string(::getpid()) + "x" + std::to_string(sequence++);
        std::vector<std::pair<std::string, std::string>> environment;
        if (!ping_group.empty()) environment.emplace_back("PING_GROUP", ping_group);
        auto made = platform::run_child({script_path(),
                                         {"create", name, std::to_string(routers)},
                                         environment,
                                         std::chrono::seconds(60)});
        if (!made || made->exit_code != 0) {
            why_not = made ? "network namespaces unavailable: " + made->standard_error : made.error();
            platform::run_child(
                {script_path(), {"teardown", name, std::to_string(routers)}, {}, std::chrono::seconds(60)});
            return nullptr;
        }
        return std::unique_ptr<NetnsChain>(new NetnsChain(name, routers));
    }
    ~NetnsChain() {
        platform::run_child(
            {script_path(), {"teardown", name_, std::to_string(routers_)}, {}, std::chrono::seconds(60)});
    }

    void run_client(const std::function<void()>& work) const { run_in_named_netns(client(), work); }
    std::string client() const { return name_ + "-c"; }
    std::string router_address(int i) const { return "10.81." + std::to_string(i) + ".2"; }
    std::string server_address() const { return router_address(routers_ + 1); }
    // The server answers echo requests, or ignores them.
    void server_echo(bool on) const {
        platform::run_child({script_path(),
                             {"echo", name_, on ? "on" : "off", std::to_string(routers_)},
                             {},
                             std::chrono::seconds(10)});
    }

  private:
    NetnsChain(std::string name, int routers) : name_(std::move(name)), routers_(routers) {}
    static std::string script_path() {
        return std::string(PATHLYRA_SOURCE_DIR) + "/tests/net/netns_chain.sh";
    }
    std::string name_;
    int routers_;
};

}  // namespace pathlyra::test_support
