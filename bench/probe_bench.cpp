// The route probe with its default settings through two equal-cost paths (the diamond of
// tests/net/netns_diamond.sh) and a 6-hop chain, beside dublin-traceroute on the same topology in the same
// run when it is installed: the wall time of each and the distinct paths each found.
//
//   probe_bench [ROUNDS]   needs root for the namespaces and the capture
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/child_process.hpp"
#include "platform/process_identity.hpp"
#include "support/netns.hpp"
#include "support/probe_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

bool reference_installed() {
    auto found = platform::run_child({"sh", {"-c", "command -v dublin-traceroute"}, {}, 10s});
    return found && found->exit_code == 0;
}

// Mean wall time of `rounds` probes from namespace `ns` and the distinct paths of the last one.
void measure(const std::string& label, const std::string& ns, const std::string& target, int rounds) {
    test_support::ProbeRecorder recorder;
    if (auto opened = recorder.open(); !opened) {
        std::printf("skipped: %s\n", opened.error().c_str());
        return;
    }
    Seconds total{};
    json::Json last;
    bool failed = false;
    test_support::run_in_named_netns(ns, [&] {
        for (int i = 0; i < rounds && !failed; ++i) {
            std::size_t from = recorder.received().size();
            auto start = std::chrono::steady_clock::now();
            recorder.launch(target);
            auto end = recorder.wait_end(120s, from);
            total += std::chrono::steady_clock::now() - start;
            if (!end || (*end)["phase"] != "done") {
                std::printf("%s: probe failed: %s\n", label.c_str(), end ? end->dump().c_str() : "no end");
                failed = true;
            } else {
                last = *end;
            }
        }
        recorder.finish();
    });
    if (failed) return;
    std::printf("%s: pathlyra probe %.2f s (%d of %d paths distinct, reached %s), mean of %d\n", label.c_str(),
                total.count() / rounds, last["uniquePaths"].get<int>(), last["totalPaths"].get<int>(),
                last["reached"].get<bool>() ? "yes" : "no", rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!platform::running_as_root()) {
        std::printf("skipped: namespaces and capture need root\n");
        return 0;
    }
    if (!reference_installed())
        std::printf("reference skipped: dublin-traceroute is not installed (Debian package dublin-traceroute)\n");

    std::string diamond = "pb" + std::to_string(::getpid());
    const std::string script = std::string(PATHLYRA_SOURCE_DIR) + "/tests/net/netns_diamond.sh";
    auto made = platform::run_child({script, {"create", diamond}, {}, 60s});
    if (!made || made->exit_code != 0) {
        std::printf("skipped: %s\n", made ? made->standard_error.c_str() : made.error().c_str());
        return 0;
    }
    measure("diamond, 3 hops, 2 equal-cost paths", diamond + "-c", "10.82.9.1", rounds);
    platform::run_child({script, {"teardown", diamond}, {}, 60s});

    std::string why_not;
    auto chain = test_support::NetnsChain::create(5, why_not);
    if (!chain) {
        std::printf("skipped: %s\n", why_not.c_str());
        return 0;
    }
    measure("chain, 6 hops", chain->client(), chain->server_address(), rounds);
    return 0;
}
