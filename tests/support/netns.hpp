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

// Runs tests/net/SCRIPT with `arguments`, `environment` added to ours.
inline Result<platform::ChildOutcome> run_net_script(
    const std::string& script, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment = {}) {
    return platform::run_child({std::string(PATHLYRA_SOURCE_DIR) + "/tests/net/" + script,
                                std::move(arguments), std::move(environment), std::chrono::seconds(60)});
}

// Names the namespaces of one script run after `prefix`, this process and a sequence number, and makes
// them with `create`; when that fails, `teardown` removes what it left and `why_not` says why. The name, or
// none.
inline std::optional<std::string> create_by_net_script(
    const std::string& script, const char* prefix, std::vector<std::string> create,
    std::vector<std::string> teardown, std::string& why_not,
    std::vector<std::pair<std::string, std::string>> environment = {}) {
    static std::atomic<int> sequence{0};
    std::string name = prefix + std::to_string(::getpid()) + "x" + std::to_string(sequence++);
    create.insert(create.begin(), {"create", name});
    teardown.insert(teardown.begin(), {"teardown", name});
    auto made = run_net_script(script, std::move(create), std::move(environment));
    if (made && made->exit_code == 0) return name;
    why_not = made ? "network namespaces unavailable: " + made->standard_error : made.error();
    run_net_script(script, std::move(teardown));
    return std::nullopt;
}

class NetnsPair {
  public:
    static constexpr const char* kNearAddress = "10.77.0.1";
    static constexpr const char* kFarAddress = "10.77.0.2";

    // The pair, or none with the reason in `why_not` (no rights, no tools).
    static std::unique_ptr<NetnsPair> create(int rate_mbit, std::string& why_not) {
        auto name = create_by_net_script(kScript, "pl", {std::to_string(rate_mbit)}, {}, why_not);
        return name ? std::unique_ptr<NetnsPair>(new NetnsPair(*name)) : nullptr;
    }
    ~NetnsPair() { run_net_script(kScript, {"teardown", name_}); }

    // Runs `work` on a thread inside the near or far namespace and waits for it.
    void run_near(const std::function<void()>& work) const { run_in(name_ + "-n", work); }
    void run_far(const std::function<void()>& work) const { run_in(name_ + "-f", work); }
    std::string near() const { return name_ + "-n"; }
    std::string far() const { return name_ + "-f"; }
    std::string near_device() const { return name_ + "a"; }
    // The far side answers ICMP echo requests or ignores them.
    void far_echo(bool on) const { run_net_script(kScript, {"echo", name_, on ? "on" : "off"}); }

  private:
    static constexpr const char* kScript = "netns_pair.sh";
    explicit NetnsPair(std::string name) : name_(std::move(name)) {}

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
        std::vector<std::pair<std::string, std::string>> environment;
        if (!ping_group.empty()) environment.emplace_back("PING_GROUP", ping_group);
        auto name = create_by_net_script(kScript, "pc", {std::to_string(routers)}, {std::to_string(routers)},
                                         why_not, std::move(environment));
        return name ? std::unique_ptr<NetnsChain>(new NetnsChain(*name, routers)) : nullptr;
    }
    ~NetnsChain() { run_net_script(kScript, {"teardown", name_, std::to_string(routers_)}); }

    void run_client(const std::function<void()>& work) const { run_in_named_netns(client(), work); }
    std::string client() const { return name_ + "-c"; }
    std::string router_address(int i) const { return "10.81." + std::to_string(i) + ".2"; }
    std::string server_address() const { return router_address(routers_ + 1); }
    // The server answers echo requests, or ignores them.
    void server_echo(bool on) const {
        run_net_script(kScript, {"echo", name_, on ? "on" : "off", std::to_string(routers_)});
    }

  private:
    static constexpr const char* kScript = "netns_chain.sh";
    NetnsChain(std::string name, int routers) : name_(std::move(name)), routers_(routers) {}
    std::string name_;
    int routers_;
};

// Two equal-cost paths made by tests/net/netns_diamond.sh: client - r1 - (ra | rb) - server, where r1
// (10.82.1.2) spreads the server's traffic over ra (10.82.2.2) and rb (10.82.3.2) by a hash of addresses
// and ports; the server is hop 3.
class NetnsDiamond {
  public:
    static constexpr const char* kServerAddress = "10.82.9.1";

    // The diamond, or none with the reason in `why_not`. Its routers and server answer every probe, or
    // with `rate_limited` only as the kernel's default ICMP rate limits let them.
    static std::unique_ptr<NetnsDiamond> create(std::string& why_not, bool rate_limited = false) {
        std::vector<std::string> create;
        if (rate_limited) create.push_back("limited");
        auto name = create_by_net_script(kScript, "pd", std::move(create), {}, why_not);
        return name ? std::unique_ptr<NetnsDiamond>(new NetnsDiamond(*name)) : nullptr;
    }
    ~NetnsDiamond() { run_net_script(kScript, {"teardown", name_}); }

    std::string client() const { return name_ + "-c"; }

  private:
    static constexpr const char* kScript = "netns_diamond.sh";
    explicit NetnsDiamond(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

}  // namespace pathlyra::test_support
