// The route probe with its default settings beside dublin-traceroute on the same topology in the same
// run, when it is installed: two equal-cost paths (the diamond of tests/net/netns_diamond.sh) with every
// ICMP error sent, the same diamond with the kernel's default ICMP rate limits, a 6-hop chain, and that
// chain with a destination that sends no port-unreachable. For each, the wall time of each tool, the
// distinct paths each found, the hops nothing answered, the hop each flow ended at and how many flows
// heard the destination there. The reference's paths are counted as the addresses that answered per flow,
// so a flow that misses a hop looks like a path of its own there.
//
// dublin-traceroute gets as many flows as the probe has source ports and the probe's hop limit. It varies
// the destination port where the probe varies the source port; both are part of the routers' flow hash.
// It names every hop that answered through the resolver, and a namespace has no resolver to ask, so each
// name would wait for the resolver's timeout: it runs in a mount namespace of its own whose resolver
// configuration points at the client's loopback, where the question is refused at once. Its result file
// goes to a temporary folder. On a rate-limited network every run waits first until the routers' allowance
// has refilled, so that no run pays for the one before it.
//
//   probe_bench [ROUNDS]   needs root for the namespaces and the capture
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/route_probe_settings.hpp"
#include "platform/child_process.hpp"
#include "platform/process_identity.hpp"
#include "support/netns.hpp"
#include "support/probe_recorder.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr const char* kReference = "dublin-traceroute";

bool reference_installed() {
    auto found = platform::run_child({"sh", {"-c", "command -v dublin-traceroute"}, {}, 10s});
    return found && found->exit_code == 0;
}

// The string at `first`.`second` of an object, or none.
const json::Json* nested_string(const json::Json& object, const char* first, const char* second) {
    if (!object.is_object()) return nullptr;
    auto outer = object.find(first);
    if (outer == object.end() || !outer->is_object()) return nullptr;
    auto inner = outer->find(second);
    if (inner == outer->end() || !inner->is_string()) return nullptr;
    return &*inner;
}

struct PathCount {
    std::size_t distinct = 0;
    std::size_t silent_hops = 0;             // hops of all flows that nothing answered
    std::multiset<std::uint32_t> last_hops;  // the hop each flow ended at
    std::size_t destination_heard = 0;       // flows whose last hop the destination answered
};

PathCount unanswered_paths(std::size_t distinct) {
    PathCount count;
    count.distinct = distinct;
    return count;
}

// Hops that nothing answered, and where each flow ended, in the probe's "evaluation" event.
PathCount probe_paths(const json::Json& evaluation, std::size_t distinct, const std::string& target) {
    PathCount count;
    count.distinct = distinct;
    auto paths = evaluation.find("paths");
    if (paths == evaluation.end() || !paths->is_array()) return count;
    for (const auto& path : *paths) {
        auto hops = path.is_object() ? path.find("hops") : path.end();
        if (hops == path.end() || !hops->is_array()) continue;
        for (const auto& hop : *hops)
            if (hop.is_object() && hop.contains("ip") && hop["ip"] == "*") ++count.silent_hops;
        if (hops->empty() || !hops->back().is_object()) continue;
        const json::Json& last = hops->back();
        if (last.contains("hop") && last["hop"].is_number_unsigned())
            count.last_hops.insert(last["hop"].get<std::uint32_t>());
        if (last.contains("ip") && last["ip"] == target) ++count.destination_heard;
    }
    return count;
}

// Distinct paths in dublin-traceroute's result file, counted as the probe counts its own: per flow, the
// addresses that answered, in hop order. None when the file is not what it writes.
std::optional<PathCount> reference_paths(std::string_view text, const std::string& target) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto flows = parsed->find("flows");
    if (flows == parsed->end() || !flows->is_object() || flows->empty()) return std::nullopt;
    std::set<std::string> signatures;
    PathCount count;
    for (const auto& hops : *flows) {
        if (!hops.is_array()) return std::nullopt;
        std::string signature;
        bool heard = false;
        for (const auto& hop : hops) {
            if (!hop.is_object()) return std::nullopt;
            if (auto sent = hop.find("sent"); sent != hop.end() && sent->is_object()) {
                auto ip = sent->find("ip");
                if (ip != sent->end() && ip->is_object() && ip->contains("ttl") &&
                    (*ip)["ttl"].is_number_unsigned())
                    if (&hop == &hops.back()) count.last_hops.insert((*ip)["ttl"].get<std::uint32_t>());
            }
            auto received = hop.find("received");
            if (received == hop.end() || received->is_null()) {  // nothing answered this hop
                ++count.silent_hops;
                continue;
            }
            const json::Json* source = nested_string(*received, "ip", "src");
            if (!source) return std::nullopt;
            heard = heard || (&hop == &hops.back() && *source == target);
            if (!signature.empty()) signature += ',';
            signature += source->get<std::string>();
        }
        signatures.insert(std::move(signature));
        if (heard) ++count.destination_heard;
    }
    count.distinct = signatures.size();
    return count;
}

// The runs of one tool: their summed wall time and what each found.
struct Runs {
    Seconds total{};
    std::vector<PathCount> found;
    std::optional<std::string> failure;

    void add(Seconds took, PathCount count) {
        total += took;
        found.push_back(count);
    }
    // "2/2/2 of 8 paths distinct, 0/1/0 hops unanswered, flows end at hop 3x8/3x8/3x7,5x1, destination
    // answered 8/8/7", one figure per round.
    std::string describe(std::size_t flows) const {
        std::string distinct, silent, ends, heard;
        for (const PathCount& count : found) {
            distinct += (distinct.empty() ? "" : "/") + std::to_string(count.distinct);
            silent += (silent.empty() ? "" : "/") + std::to_string(count.silent_hops);
            heard += (heard.empty() ? "" : "/") + std::to_string(count.destination_heard);
            std::string round;
            for (auto hop = count.last_hops.begin(); hop != count.last_hops.end();
                 hop = count.last_hops.upper_bound(*hop))
                round += (round.empty() ? "" : ",") + std::to_string(*hop) + "x" +
                         std::to_string(count.last_hops.count(*hop));
            ends += (ends.empty() ? "" : "/") + round;
        }
        return distinct + " of " + std::to_string(flows) + " paths distinct, " + silent +
               " hops unanswered, flows end at hop " + ends + ", destination answered " + heard;
    }
    double mean() const { return found.empty() ? 0 : total.count() / static_cast<double>(found.size()); }
};

// One dublin-traceroute run from the calling thread's namespace, added to `runs`.
void run_reference(const std::string& target, Runs& runs) {
    const route::RouteProbeSettings ours;
    test_support::TempDir work;
    const std::string resolver = test_support::write_file(work / "resolv.conf", "nameserver 127.0.0.1\n");
    // The script is fixed; the folder, the resolver file and the target are its positional arguments.
    const std::string script =
        "cd \"$1\" && mount --bind \"$2\" /etc/resolv.conf && shift 2 && exec dublin-traceroute \"$@\"";
    auto start = std::chrono::steady_clock::now();
    auto run = platform::run_child(
        {"unshare",
         {"--mount", "sh", "-c", script, "sh", work.path().string(), resolver, target,
          "--npaths=" + std::to_string(ours.srcPortCount), "--max-ttl=" + std::to_string(ours.maxHops)},
         {},
         120s});
    Seconds took = std::chrono::steady_clock::now() - start;
    if (!run) {
        runs.failure = "could not start it: " + run.error();
        return;
    }
    if (run->timed_out || run->exit_code != 0) {
        runs.failure = run->timed_out ? std::string("no end within 120 s")
                                      : "it failed: " + run->standard_error.substr(0, 300);
        return;
    }
    auto paths = reference_paths(test_support::read_file(work / "trace.json"), target);
    if (!paths) {
        runs.failure = "could not read its result";
        return;
    }
    runs.add(took, *paths);
}

// A rate-limited router's allowance of ICMP errors toward one host (6) refills at one a second.
constexpr auto kLimitRefill = 7s;

// Mean wall time of `rounds` probes from namespace `ns`, the distinct paths and unanswered hops of each;
// beside each probe a dublin-traceroute run to the same target when `reference` is set. With
// `rate_limited`, each run starts on full allowances.
void measure(const std::string& label, const std::string& ns, const std::string& target, int rounds,
             bool reference, bool rate_limited = false) {
    auto refill = [&] {
        if (rate_limited) std::this_thread::sleep_for(kLimitRefill);
    };
    test_support::ProbeRecorder recorder;
    if (auto opened = recorder.open(); !opened) {
        std::printf("skipped: %s\n", opened.error().c_str());
        return;
    }
    Runs ours, theirs;
    bool reached = true;
    test_support::run_in_named_netns(ns, [&] {
        for (int i = 0; i < rounds && !ours.failure; ++i) {
            std::size_t from = recorder.received().size();
            refill();
            auto start = std::chrono::steady_clock::now();
            recorder.launch(target);
            auto end = recorder.wait_end(120s, from);
            Seconds took = std::chrono::steady_clock::now() - start;
            if (!end || (*end)["phase"] != "done") {
                ours.failure = "probe failed: " + (end ? end->dump() : std::string("no end"));
            } else {
                auto evaluations = recorder.received("evaluation");
                const auto distinct = (*end)["uniquePaths"].get<std::size_t>();
                ours.add(took, evaluations.empty() ? unanswered_paths(distinct)
                                                   : probe_paths(evaluations.back(), distinct, target));
                reached = reached && (*end)["reached"] == true;
            }
            if (reference && !theirs.failure) {
                refill();
                run_reference(target, theirs);
            }
        }
        recorder.finish();
    });
    const std::size_t flows = route::RouteProbeSettings{}.srcPortCount;
    if (ours.failure)
        std::printf("%s: %s\n", label.c_str(), ours.failure->c_str());
    else
        std::printf("%s: pathlyra probe %.2f s (%s, reached %s), mean of %zu\n", label.c_str(), ours.mean(),
                    ours.describe(flows).c_str(), reached ? "yes" : "no", ours.found.size());
    if (!reference) return;
    if (theirs.failure)
        std::printf("%s: %s: %s\n", label.c_str(), kReference, theirs.failure->c_str());
    else
        std::printf("%s: %s %.2f s (%s), mean of %zu\n", label.c_str(), kReference, theirs.mean(),
                    theirs.describe(flows).c_str(), theirs.found.size());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!platform::running_as_root()) {
        std::printf("skipped: namespaces and capture need root\n");
        return 0;
    }
    const bool reference = reference_installed();
    if (!reference)
        std::printf(
            "reference skipped: dublin-traceroute is not installed (Debian package dublin-traceroute)\n");

    std::string why_not;
    for (bool limited : {false, true}) {
        auto diamond = test_support::NetnsDiamond::create(why_not, limited);
        if (!diamond) {
            std::printf("skipped: %s\n", why_not.c_str());
            return 0;
        }
        measure(limited ? "diamond, 3 hops, 2 paths, default ICMP rate limits" : "diamond, 3 hops, 2 paths",
                diamond->client(), test_support::NetnsDiamond::kServerAddress, rounds, reference, limited);
    }

    auto chain = test_support::NetnsChain::create(5, why_not);
    if (!chain) {
        std::printf("skipped: %s\n", why_not.c_str());
        return 0;
    }
    measure("chain, 6 hops", chain->client(), chain->server_address(), rounds, reference);
    // The destination then drops every port-unreachable it would send: the probes go on to the hop limit.
    const std::string server = chain->client().substr(0, chain->client().size() - 2) + "-s";
    for (std::vector<std::string> rule :
         {std::vector<std::string>{"add", "table", "ip", "pathlyra_silent"},
          {"add", "chain", "ip", "pathlyra_silent", "out", "{ type filter hook output priority 0 ; }"},
          {"add", "rule", "ip", "pathlyra_silent", "out", "icmp", "type", "destination-unreachable",
           "drop"}}) {
        rule.insert(rule.begin(), {"netns", "exec", server, "nft"});
        auto done = platform::run_child({"ip", std::move(rule), {}, 10s});
        if (!done || done->exit_code != 0) {
            std::printf("silent destination skipped: %s\n",
                        done ? done->standard_error.c_str() : done.error().c_str());
            return 0;
        }
    }
    measure("chain, 6 hops, destination silent", chain->client(), chain->server_address(), rounds, reference);
    return 0;
}
