// A route trace beside Debian's `traceroute -n` through two equal-cost paths (the diamond of
// tests/net/netns_diamond.sh) and chains of network namespaces (3 and 6 hops), in the same run: the wall
// time of each and the hops each found.
//
//   trace_bench [ROUNDS]   needs root for the namespaces and `traceroute` on PATH
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/child_process.hpp"
#include "support/netns.hpp"
#include "support/trace_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

const std::string kTool = std::string(PATHLYRA_BINARY_DIR) + "/src/shell/pathlyra-tracert";

// Hop lines of traceroute's output that name an address.
int traceroute_hops(const std::string& output) {
    int hops = 0;
    std::size_t at = 0;
    while ((at = output.find('\n', at)) != std::string::npos) {
        ++at;
        std::size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(" ms") != std::string::npos) ++hops;
    }
    return hops;
}

// Mean wall time of `rounds` traces to `target` from namespace `ns`, each beside a traceroute run.
void compare(const std::string& label, const std::string& ns, const std::string& target, int rounds) {
    test_support::TraceRecorder recorder;
    if (auto opened = recorder.open(); !opened) {
        std::printf("skipped: %s\n", opened.error().c_str());
        return;
    }
    Seconds ours{}, theirs{};
    std::size_t our_hops = 0;
    int their_hops = 0;
    bool failed = false;
    test_support::run_in_named_netns(ns, [&] {
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto hops = recorder.trace(kTool, target, 30, 1000);
            ours += std::chrono::steady_clock::now() - start;
            if (!hops) {
                std::printf("trace failed: %s\n", hops.error().c_str());
                failed = true;
                return;
            }
            our_hops = hops->size();

            start = std::chrono::steady_clock::now();
            auto reference =
                platform::run_child({"traceroute", {"-n", "-w", "1", "-m", "30", target}, {}, 60s});
            theirs += std::chrono::steady_clock::now() - start;
            if (!reference || reference->exit_code != 0) {
                std::printf("traceroute failed\n");
                failed = true;
                return;
            }
            their_hops = traceroute_hops(reference->standard_output);
        }
    });
    if (failed) return;
    std::printf("%s: pathlyra trace %.1f ms (%zu hops), traceroute -n %.1f ms (%d hops), mean of %d\n",
                label.c_str(), ours.count() * 1000 / rounds, our_hops, theirs.count() * 1000 / rounds,
                their_hops, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto probe = platform::run_child({"traceroute", {"--version"}, {}, 10s});
    if (!probe || !probe->exit_code) {
        std::printf("skipped: traceroute is not installed (Debian package traceroute)\n");
        return 0;
    }
    std::string why_not;
    if (auto diamond = test_support::NetnsDiamond::create(why_not))
        compare("diamond, 3 hops, 2 equal-cost paths", diamond->client(),
                test_support::NetnsDiamond::kServerAddress, rounds);
    else
        std::printf("skipped: %s\n", why_not.c_str());
    for (int routers : {2, 5}) {
        auto chain = test_support::NetnsChain::create(routers, why_not);
        if (!chain) {
            std::printf("skipped: %s\n", why_not.c_str());
            continue;
        }
        compare("chain, " + std::to_string(routers + 1) + " hops", chain->client(), chain->server_address(),
                rounds);
    }
    return 0;
}
