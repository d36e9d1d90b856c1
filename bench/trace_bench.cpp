// A route trace beside `traceroute -n -I` and `mtr -n -r -c 1` in the same run, each with a one-second
// wait and 30 hops, on namespace networks of tests/net (no ICMP rate limits): a chain whose six routers and
// server all answer, a chain of three routers whose server ignores echo requests (so every hop past it
// waits out its wait), a chain of six routers where the third drops two of every three time-exceeded
// messages, and the two equal-cost paths of the diamond. Prints the wall time of each and the hops each
// found (hops with at least one answer). The trace is the whole run (the tool, its events and the stored
// result); the tool alone is pathlyra-tracert started directly, as the references are.
//
//   trace_bench [ROUNDS] [--tool PATH]   needs root for the namespaces, `traceroute` and `mtr` on PATH;
//                                        the silent chain runs once whatever ROUNDS says
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "support/netns.hpp"
#include "support/trace_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr std::uint32_t kHops = 30;
constexpr std::uint64_t kWaitMs = 1000;

std::string tool = std::string(PATHLYRA_BINARY_DIR) + "/src/shell/pathlyra-tracert";

// Lines of `output` that hold `needle` and none of `unless`.
int count_lines(const std::string& output, std::string_view needle, std::string_view unless) {
    int found = 0;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + at, end - at);
        if (line.find(needle) != std::string_view::npos &&
            (unless.empty() || line.find(unless) == std::string_view::npos))
            ++found;
        at = end + 1;
    }
    return found;
}

struct Measure {
    Seconds time{};
    int hops = 0;
    bool failed = false;
};

// Runs `one` `rounds` times; the mean time and the last round's hop count.
Measure repeat(int rounds, const std::function<std::optional<int>()>& one) {
    Measure measure;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto hops = one();
        measure.time += std::chrono::steady_clock::now() - start;
        if (!hops) {
            measure.failed = true;
            return measure;
        }
        measure.hops = *hops;
    }
    measure.time /= rounds;
    return measure;
}

// A reference tool's hop count, read from its output by `hops`; none when it failed.
std::optional<int> reference(const std::string& program, std::vector<std::string> arguments,
                             const std::function<int(const std::string&)>& hops) {
    auto outcome = platform::run_child({program, std::move(arguments), {}, 300s});
    if (!outcome || outcome->exit_code != 0) {
        std::printf("  %s failed: %s\n", program.c_str(),
                    outcome ? outcome->standard_error.c_str() : outcome.error().c_str());
        return std::nullopt;
    }
    return hops(outcome->standard_output);
}

std::string cell(const Measure& m) {
    if (m.failed) return "failed";
    char text[64];
    if (m.time < 1s)
        std::snprintf(text, sizeof text, "%.1f ms, %d hops", m.time.count() * 1000, m.hops);
    else
        std::snprintf(text, sizeof text, "%.2f s, %d hops", m.time.count(), m.hops);
    return text;
}

// One row: the trace and both references from namespace `ns` to `target`, `rounds` times each.
void compare(const std::string& label, const std::string& ns, const std::string& target, int rounds) {
    test_support::TraceRecorder recorder;
    if (auto opened = recorder.open(); !opened) {
        std::printf("skipped: %s\n", opened.error().c_str());
        return;
    }
    Measure ours, alone, traceroute, mtr;
    test_support::run_in_named_netns(ns, [&] {
        ours = repeat(rounds, [&]() -> std::optional<int> {
            auto hops = recorder.trace(tool, target, kHops, kWaitMs);
            if (!hops) {
                std::printf("  trace failed: %s\n", hops.error().c_str());
                return std::nullopt;
            }
            int answered = 0;
            for (const auto& hop : *hops) answered += hop.status == "ok";
            return answered;
        });
        alone = repeat(rounds, [&] {
            return reference(tool, {"-d", "-h", std::to_string(kHops), "-w", std::to_string(kWaitMs), target},
                             [](const std::string& out) { return count_lines(out, " ms ", ""); });
        });
        traceroute = repeat(rounds, [&] {
            return reference("traceroute", {"-n", "-I", "-w", "1", "-m", std::to_string(kHops), target},
                             [](const std::string& out) { return count_lines(out, " ms", ""); });
        });
        // A report row per hop; "???" marks a hop that nothing answered.
        mtr = repeat(rounds, [&] {
            return reference("mtr", {"-n", "-r", "-c", "1", "-m", std::to_string(kHops), target},
                             [](const std::string& out) { return count_lines(out, "|--", "???"); });
        });
    });
    std::printf("| %s | %s | %s | %s | %s | %.2f× / %.2f× |\n", label.c_str(), cell(ours).c_str(),
                cell(alone).c_str(), cell(traceroute).c_str(), cell(mtr).c_str(), ours.time / traceroute.time,
                ours.time / mtr.time);
    std::fflush(stdout);
}

// Router `router` of `chain` drops two of every three time-exceeded messages; false without nftables.
bool make_lossy(const test_support::NetnsChain& chain, int router) {
    std::string name = chain.client().substr(0, chain.client().size() - 2);
    auto lossy = test_support::run_net_script("netns_chain.sh", {"lossy", name, std::to_string(router)});
    return lossy && lossy->exit_code == 0;
}

bool installed(const char* program) {
    auto found = platform::run_child({"sh", {"-c", std::string("command -v ") + program}, {}, 10s});
    return found && found->exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--tool" && i + 1 < argc)
            tool = argv[++i];
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    for (const char* program : {"traceroute", "mtr"})
        if (!installed(program)) {
            std::printf("skipped: %s is not installed (Debian packages traceroute, mtr-tiny)\n", program);
            return 0;
        }
    std::printf("trace tool %s, mean of %d rounds (silent far end: 1)\n\n", tool.c_str(), rounds);
    std::printf(
        "| network | pathlyra trace | its tool alone | traceroute -n -I -w 1 | mtr -n -r -c 1 | trace ratio "
        "|\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    std::string why_not;
    if (auto chain = test_support::NetnsChain::create(6, why_not))
        compare("chain, 6 routers, all answer", chain->client(), chain->server_address(), rounds);
    else
        std::printf("skipped: %s\n", why_not.c_str());
    if (auto chain = test_support::NetnsChain::create(3, why_not)) {
        chain->server_echo(false);
        compare("chain, 3 routers, far end silent (30 hops)", chain->client(), chain->server_address(), 1);
    }
    if (auto chain = test_support::NetnsChain::create(6, why_not)) {
        if (!make_lossy(*chain, 3))
            std::printf("skipped: nftables unavailable\n");
        else
            compare("chain, 6 routers, r3 drops 2 of 3 answers", chain->client(), chain->server_address(),
                    rounds);
    }
    if (auto diamond = test_support::NetnsDiamond::create(why_not))
        compare("diamond, 3 hops, 2 equal-cost paths", diamond->client(),
                test_support::NetnsDiamond::kServerAddress, rounds);
    return 0;
}
