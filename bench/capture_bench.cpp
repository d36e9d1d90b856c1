// The live capture path beside tcpdump on a veth link between two network namespaces, in one run: a
// generator floods UDP at rising rates while a poller asks for snapshots without pause; for each rate the
// packets that reached the stream table, those the capture reported dropped (the helper's kernel buffer)
// and those lost unreported, next to what `tcpdump -w /dev/null` with the same snap length and filter
// captured of the same traffic; and the processor time of the capture path per million packets. Then the
// bytes the live path gives this program's own stream beside what `nethogs -t` counts for the same process
// and traffic.
//
//   capture_bench [--rounds N] [RATE…]
//     needs root for the namespaces and the capture; the rates default to 20,000, 50,000, 100,000, 200,000
//     and 400,000 a second. With N rounds, each rate runs N times, ours and tcpdump's in turn, and the
//     medians of the ratios follow: on a busy machine one round alone varies by half.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "bench_support.hpp"
#include "core/task_pool.hpp"
#include "live/capture_control.hpp"
#include "live/preset_commands.hpp"
#include "live/snapshots.hpp"
#include "live/targets.hpp"
#include "platform/process_identity.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBurst = 3s;
constexpr std::uint16_t kPort = 9999;
// The poller asks back to back with this pause, as a page at its quickest refresh would and more.
constexpr auto kPollPause = 50ms;
const std::string kFilter = std::string("host ") + test_support::NetnsPair::kFarAddress;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Sends 64-byte UDP datagrams at `rate` per second for the burst; the count sent, and the sender's own
// processor time in `cpu`.
std::uint64_t flood(double rate, double& cpu) {
    const double start_cpu = thread_cpu_seconds();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ::inet_pton(AF_INET, test_support::NetnsPair::kFarAddress, &address.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    char payload[64] = {};
    std::uint64_t sent = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (elapsed >= std::chrono::duration<double>(kBurst).count()) break;
        const auto due = static_cast<std::uint64_t>(elapsed * rate);
        if (sent >= due) {
            std::this_thread::sleep_for(50us);
            continue;
        }
        for (; sent < due; ++sent)
            if (::send(fd, payload, sizeof payload, 0) < 0) break;
    }
    ::close(fd);
    cpu = thread_cpu_seconds() - start_cpu;
    return sent;
}

struct PathResult {
    std::uint64_t sent = 0;
    std::uint64_t counted = 0;
    std::uint64_t drops = 0;
    double cpu = 0;               // from start to stop: the processes' starts, the capture, the poller
    double helper_cpu = 0;        // of it, the capture helper's (ours) or tcpdump's own
    double flood_cpu = 0;         // from the flood's start until it is counted, the poller left out
    double flood_helper_cpu = 0;  // of it, the capture helper's
    double poller_cpu = 0;        // the poller's own, over the flood
};

// Processor time of every thread of process `pid` so far, in seconds, at the scheduler's nanosecond
// resolution (the tick counts of /proc/PID/stat are too coarse for a few seconds of capture).
double process_cpu_seconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns) total += ns / 1e9;
    }
    return total;
}

// The capture helper this process started and still runs, or -1.
pid_t running_helper() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            line.substr(open + 1, close - open - 1) != "pathlyra-captur")
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

PathResult run_ours(const std::string& device, double rate, store::DataStoreState& store,
                    const fs::path& helper) {
    auto owner = std::make_shared<live::LiveStreamState>();
    live::LiveStreamState& state = *owner;
    live::LiveEnvironment environment;
    environment.helper.program = helper;
    environment.system_root = "/nonexistent";
    TaskPool pool;
    live::add_live_target(state, environment, test_support::NetnsPair::kFarAddress);
    PathResult result;
    const double children_before = bench::cpu_seconds(RUSAGE_CHILDREN);
    const double self_before = bench::cpu_seconds(RUSAGE_SELF);
    if (!live::start_live_capture(state, store, environment, pool, device)) return result;
    std::this_thread::sleep_for(500ms);
    std::atomic<bool> stop{false};
    std::atomic<double> poller_cpu{0};
    std::thread poller([&] {
        while (!stop) {
            (void)live::get_live_snapshot(state, store, environment);
            poller_cpu = thread_cpu_seconds();
            std::this_thread::sleep_for(kPollPause);
        }
    });
    const pid_t helper_pid = running_helper();
    const double flood_self_before = bench::cpu_seconds(RUSAGE_SELF), poller_before = poller_cpu;
    const double flood_helper_before = process_cpu_seconds(helper_pid);
    double sender_cpu = 0;
    result.sent = flood(rate, sender_cpu);
    std::this_thread::sleep_for(500ms);
    result.poller_cpu = poller_cpu - poller_before;
    result.flood_helper_cpu = process_cpu_seconds(helper_pid) - flood_helper_before;
    result.flood_cpu = bench::cpu_seconds(RUSAGE_SELF) - flood_self_before - sender_cpu - result.poller_cpu +
                       result.flood_helper_cpu;
    stop = true;
    poller.join();
    auto last = live::get_live_snapshot(state, store, environment);
    if (last) result.drops = last->droppedPackets;
    (void)live::stop_live_capture(state, store);
    std::this_thread::sleep_for(300ms);  // the helper is reaped
    for (const auto& row : last->streams) result.counted += row.totalPackets;
    result.helper_cpu = bench::cpu_seconds(RUSAGE_CHILDREN) - children_before;
    result.cpu = bench::cpu_seconds(RUSAGE_SELF) - self_before - sender_cpu + result.helper_cpu;
    return result;
}

PathResult run_tcpdump(const std::string& device, double rate) {
    PathResult result;
    int err[2];
    if (::pipe(err) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv{"tcpdump", "-i", device, "-s", "160", "-w", "/dev/null", kFilter};
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const double children_before = bench::cpu_seconds(RUSAGE_CHILDREN);
    const int spawned = posix_spawnp(&pid, "tcpdump", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(err[0]);
        ::close(err[1]);
        return result;
    }
    ::close(err[1]);
    std::this_thread::sleep_for(1s);
    const double flood_before = process_cpu_seconds(pid);
    double sender_cpu = 0;
    result.sent = flood(rate, sender_cpu);
    std::this_thread::sleep_for(500ms);
    result.flood_cpu = process_cpu_seconds(pid) - flood_before;
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
    result.cpu = result.helper_cpu = bench::cpu_seconds(RUSAGE_CHILDREN) - children_before;
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, std::size_t(got));
    ::close(err[0]);
    std::smatch match;
    if (std::regex_search(said, match, std::regex(R"((\d+) packets captured)")))
        result.counted = std::stoull(match[1]);
    if (std::regex_search(said, match, std::regex(R"((\d+) packets dropped by kernel)")))
        result.drops = std::stoull(match[1]);
    return result;
}

// Runs `nethogs` in trace mode on `device` (UDP included, totals in bytes) while this process sends, and
// the live path alongside it; prints the bytes each gives this process.
void compare_with_nethogs(const std::string& device, store::DataStoreState& store, const fs::path& helper,
                          const fs::path& scratch) {
    // The sender is a child of its own, told to start through a pipe; the socket tables are per namespace,
    // so the live path reads the child's through a root of its own.
    int go[2];
    if (::pipe(go) != 0) return;
    const pid_t sender = ::fork();
    if (sender == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) == 1) {
            double cpu = 0;
            flood(20000, cpu);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    const fs::path root = scratch / "root";
    fs::create_directories(root / "proc");
    fs::create_directory_symlink("/proc/" + std::to_string(sender) + "/net", root / "proc/net");
    fs::create_directory_symlink("/proc/" + std::to_string(sender), root / "proc" / std::to_string(sender));

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv{"nethogs", "-t", "-C", "-v", "2", "-d", "1", device};
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, "nethogs", &actions, nullptr, pointers.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!spawned) {
        ::close(out[0]);
        ::close(go[1]);
        ::waitpid(sender, nullptr, 0);
        std::printf("nethogs comparison skipped: nethogs is not installed\n");
        return;
    }

    auto owner = std::make_shared<live::LiveStreamState>();
    live::LiveStreamState& state = *owner;
    live::LiveEnvironment environment;
    environment.helper.program = helper;
    environment.system_root = root;
    TaskPool pool;
    // Streams are given a process through the process presets: this program's name joins one.
    (void)live::set_live_preset_overrides(state, store, {{{"douyin", {"capture_bench"}}}});
    (void)live::set_enabled_presets(state, {"douyin"});
    const bool started = bool(live::start_live_capture(state, store, environment, pool, device));
    std::this_thread::sleep_for(1500ms);
    // Snapshots are taken throughout, as the page polls.
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            (void)live::get_live_snapshot(state, store, environment);
            std::this_thread::sleep_for(kPollPause);
        }
    });
    (void)::write(go[1], "g", 1);
    ::close(go[1]);
    ::waitpid(sender, nullptr, 0);
    const auto sent = std::uint64_t(20000 * std::chrono::duration<double>(kBurst).count());
    std::this_thread::sleep_for(2500ms);  // nethogs prints once a second
    stop = true;
    poller.join();
    std::uint64_t ours = 0;
    std::string names;
    if (auto snapshot = live::get_live_snapshot(state, store, environment); started && snapshot) {
        for (const auto& row : snapshot->streams) {
            if (row.processName == "capture_bench")
                ours += row.uploadBytes;
            else
                names += " " + row.processName.value_or("(no process)");
        }
    }
    (void)live::stop_live_capture(state, store);
    ::kill(pid, SIGINT);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, std::size_t(got));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    // Trace lines read "program/pid/uid<TAB>sent<TAB>received"; the last one for this process holds its
    // totals.
    double theirs = 0;
    const std::regex line("[^\n]*/" + std::to_string(sender) + "/\\d+\t([0-9.]+)\t[0-9.]+");
    for (std::sregex_iterator it(said.begin(), said.end(), line), end; it != end; ++it)
        theirs = std::stod((*it)[1]);
    std::printf(
        "\nper-process bytes sent by a child of this program (about %llu UDP datagrams of 64 bytes at 20,000/s,\n"
        "%llu bytes as IP packets): live path %llu bytes%s%s%s, nethogs -t %.0f bytes%s\n",
        (unsigned long long)sent, (unsigned long long)(sent * (64 + 8 + 20)), (unsigned long long)ours,
        started ? "" : " (capture did not start)", names.empty() ? "" : "; other streams:", names.c_str(),
        theirs, theirs > 0 ? "" : " (no line for this process)");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> rates{20000, 50000, 100000, 200000, 400000};
    int rounds = 1;
    std::vector<double> asked;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            asked.push_back(std::atof(argv[i]));
    }
    if (!asked.empty()) rates = asked;
    if (!platform::running_as_root()) {
        std::printf("capture_bench: skipped: needs root for the namespaces and the capture\n");
        return 0;
    }
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) {
        std::printf("capture_bench: skipped: %s\n", why_not.c_str());
        return 0;
    }
    test_support::TempDir dir;
    auto store = store::init_data_store(dir.path() / "data");
    if (!store) return 1;
    const fs::path helper =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src/shell/pathlyra-capture";
    std::printf(
        "UDP flood of 64-byte datagrams on a veth link, %lld s per rate, snap length 160, filter \"%s\"\n",
        static_cast<long long>(kBurst.count()), kFilter.c_str());
    std::printf("%10s | %9s %9s %8s %6s %7s %7s %7s %7s %7s | %9s %9s %7s %7s | %6s %6s %6s\n", "rate/s",
                "sent", "counted", "dropped", "lost", "cpu s/M", "helper", "flood", "helper", "poller",
                "tcpdump", "kern drop", "cpu s/M", "flood", "ratio", "cpu x", "flood x");
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    std::vector<std::string> medians;
    pair->run_near([&] {
        for (double rate : rates) {
            std::vector<double> whole_ratios, flood_ratios;
            for (int round = 0; round < rounds; ++round) {
                auto ours = run_ours(pair->near_device(), rate, **store, helper);
                auto reference = run_tcpdump(pair->near_device(), rate);
                const double lost = double(ours.sent) - double(ours.counted) - double(ours.drops);
                const double millions = double(ours.sent) / 1e6,
                             reference_millions = double(reference.sent) / 1e6;
                const double whole = ours.cpu / millions,
                             reference_whole = reference.cpu / reference_millions;
                const double flood = ours.flood_cpu / millions,
                             reference_flood = reference.flood_cpu / reference_millions;
                std::printf(
                    "%10.0f | %9llu %9llu %8llu %6.0f %7.2f %7.2f %7.2f %7.2f %7.2f | "
                    "%9llu %9llu %7.2f %7.2f | %6.3f %6.2f %6.2f\n",
                    rate, (unsigned long long)ours.sent, (unsigned long long)ours.counted,
                    (unsigned long long)ours.drops, lost, whole, ours.helper_cpu / millions, flood,
                    ours.flood_helper_cpu / millions, ours.poller_cpu / millions,
                    (unsigned long long)reference.counted, (unsigned long long)reference.drops,
                    reference_whole, reference_flood,
                    reference.counted ? double(ours.counted + ours.drops) / double(reference.counted) : 0.0,
                    reference_whole > 0 ? whole / reference_whole : 0.0,
                    reference_flood > 0 ? flood / reference_flood : 0.0);
                if (reference_whole > 0) whole_ratios.push_back(whole / reference_whole);
                if (reference_flood > 0) flood_ratios.push_back(flood / reference_flood);
            }
            if (rounds > 1)
                medians.push_back(std::to_string(int(rate)) + "/s: cpu x " +
                                  std::to_string(median(whole_ratios)) + ", flood x " +
                                  std::to_string(median(flood_ratios)));
        }
    });
    for (const auto& line : medians) std::printf("median over %d rounds at %s\n", rounds, line.c_str());
    std::printf(
        "counted: packets in the stream table; dropped: what the capture reported lost in the helper's\n"
        "kernel buffer; lost: neither; cpu: processor time per million packets sent, from start to stop\n"
        "(helper: of it the capture helper's, its check run included); flood: from the flood's start until\n"
        "it is counted, helper and capture thread without the poller (helper: of it the helper's; poller:\n"
        "the poller's own then), and\n"
        "tcpdump's over the same span; ratio: our captured packets over tcpdump's for the same traffic;\n"
        "cpu x and flood x: our processor time per packet over tcpdump's, whole run and flood\n"
        "(tcpdump's count also holds the far side's ICMP port-unreachable answers, which the live path\n"
        "does not count: it keeps TCP and UDP only).\n");
    pair->run_near([&] { compare_with_nethogs(pair->near_device(), **store, helper, dir.path()); });
    return 0;
}
