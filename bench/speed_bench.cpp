// The speed test beside two reference tools on an unlimited veth link between two network namespaces:
// its measured download next to iperf3 (six streams) and six parallel curl downloads from the same far
// host in the same run, printed as ratios; and the processor time the test spends per gigabyte moved.
//
//   speed_bench            runs the comparison (needs root for the namespaces)
//   speed_bench --serve HOST PORT   the speed-test server alone (started inside the far namespace)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core/json/json.hpp"
#include "speed/speed_run.hpp"
#include "store/store_startup.hpp"
#include "support/netns.hpp"
#include "support/speed_server.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. Passing it on gives a spawned process the same
// environment as this one.
extern char** environ;

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// Both servers listen on the same far address, and the speed server is still running when iperf3
// starts, so the two ports must differ.
constexpr int kPort = 10808;
constexpr int kIperfPort = 5201;

// A background process that runs until it is killed.
class Background {
  public:
    // Takes the arguments by value because posix_spawnp wants mutable, null-terminated strings;
    // the pointers stay valid until the call returns.
    explicit Background(std::vector<std::string> argv) {
        std::vector<char*> pointers;
        for (auto& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Only standard output is silenced, so a server's error messages still reach the terminal.
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // A failed start is not reported here: the -1 just makes the destructor do nothing, and
        // the failure shows later as a measurement without a result.
        if (posix_spawnp(&pid_, pointers[0], &quiet, nullptr, pointers.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&quiet);
    }
    // Blocks until the process has ended. A child that exited earlier keeps its process id until
    // this wait, so the signal cannot hit an unrelated process.
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// User plus system time of all threads of this process. Child processes are left out, so the far
// server's work is not charged to the speed test.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes received plus sent on the near end of the link.
double link_bytes(const std::string& ns, const std::string& device) {
    auto shown = platform::run_child({"ip", {"-n", ns, "-j", "-s", "link", "show", "dev", device}, {}, 10s});
    if (!shown) return 0;
    // Parsing without exceptions yields a discarded value for bad text, which the array check
    // below turns into 0.
    auto value = json::Json::parse(shown->standard_output, nullptr, false);
    if (!value.is_array() || value.empty()) return 0;
    const auto& stats = value[0]["stats64"];
    return stats["rx"]["bytes"].get<double>() + stats["tx"]["bytes"].get<double>();
}

// With -R the far server sends, so this measures a download like the speed test's. The server's -1
// makes it exit after one client. A result of 0 means there is no figure, and main then prints a
// ratio of 0.
double iperf3_download_mbps(const std::string& near, const std::string& far) {
    Background server({"ip", "netns", "exec", far, "iperf3", "-s", "-1", "-p", std::to_string(kIperfPort)});
    // Gives the server time to listen, since the client would otherwise be refused.
    std::this_thread::sleep_for(500ms);
    auto run =
        platform::run_child({"ip",
                             {"netns", "exec", near, "iperf3", "-c", test_support::NetnsPair::kFarAddress,
                              "-p", std::to_string(kIperfPort), "-t", "10", "-P", "6", "-R", "-J"},
                             {},
                             60s});
    if (!run) return 0;
    auto value = json::Json::parse(run->standard_output, nullptr, false);
    if (!value.is_object()) return 0;
    return value["end"]["sum_received"]["bits_per_second"].get<double>() / 1e6;
}

double curl_download_mbps(const std::string& near, const std::string& url) {
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<double> rates(6, 0);
    std::vector<std::thread> streams;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        streams.emplace_back([&, i] {
            auto run = platform::run_child({"ip",
                                            {"netns", "exec", near, "curl", "-s", "-o", "/dev/null", "-w",
                                             "%{speed_download}", "--max-time", "10", url},
                                            {},
                                            30s});
            // curl reports bytes per second: 125,000,000 * 8 / 1e6 is 1000 Mbit/s. The exit code
            // is ignored because reaching --max-time counts as an error for curl, although it
            // still prints the rate.
            if (run) rates[i] = std::atof(run->standard_output.c_str()) * 8 / 1e6;
        });
    }
    for (auto& stream : streams) stream.join();
    double sum = 0;
    for (double rate : rates) sum += rate;
    return sum;
}

int serve(const std::string& host, int port) {
    test_support::SpeedServer server;
    server.start(host, port);
    // Keeps the process and its server alive until a signal ends it, which is what Background's
    // destructor sends.
    pause();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the namespaces are created: the far server is this same program, started
    // again with these arguments.
    if (argc == 4 && std::string(argv[1]) == "--serve") return serve(argv[2], std::atoi(argv[3]));

    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) {
        std::printf("speed_bench: skipped: %s\n", why_not.c_str());
        return 0;
    }
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    // Declared after the pair, so it is destroyed first and the server stops before its namespace
    // goes away.
    Background server({"ip", "netns", "exec", pair->far(), self, "--serve",
                       test_support::NetnsPair::kFarAddress, std::to_string(kPort)});
    std::this_thread::sleep_for(500ms);
    std::string base =
        std::string("http://") + test_support::NetnsPair::kFarAddress + ":" + std::to_string(kPort);

    test_support::TempDir dir;
    auto data_store = store::init_data_store(dir.path());
    if (!data_store) return 1;
    EventBus bus;
    speed::SpeedTestState state;
    // Starts as a failure, so a speed test that never got to run is reported as one.
    Result<records::SpeedTestResult> result = fail("not run");
    double bytes_before = link_bytes(pair->near(), pair->near_device());
    // Read after the link counter here and before it below, so the processor time of reading the
    // counter stays out of the figure.
    double cpu_before = cpu_seconds();
    pair->run_near([&] {
        speed::SpeedTestContext context{bus, **data_store, state, speed::SpeedTestServer{}};
        result = speed::perform_speed_test(context, {base + "/lantest.bin", base + "/", std::nullopt});
    });
    double cpu = cpu_seconds() - cpu_before;
    // Counts both directions, so the upload is included: 3 GB down and 2 GB up with 4 s of
    // processor time print as 0.8 s per GB.
    double moved_gb = (link_bytes(pair->near(), pair->near_device()) - bytes_before) / 1e9;
    if (!result) {
        std::printf("speed test failed: %s\n", result.error().c_str());
        return 1;
    }

    // The tools run one after the other once the speed test is over, so none competes with another
    // for the link.
    double iperf = iperf3_download_mbps(pair->near(), pair->far());
    // The requested size is far too large to finish in curl's 10 s, as that would take 800 Gbit/s
    // per stream, so the time limit ends each download.
    double curl = curl_download_mbps(pair->near(), base + "/lantest.bin?bytes=1000000000000");
    std::printf("unlimited veth link, download from the far namespace\n");
    std::printf("  speed test      %10.1f Mbit/s (upload %.1f)\n", result->download_mbps,
                result->upload_mbps);
    std::printf("  iperf3 -P 6 -R  %10.1f Mbit/s   ratio %.3f\n", iperf,
                iperf > 0 ? result->download_mbps / iperf : 0);
    std::printf("  curl x 6        %10.1f Mbit/s   ratio %.3f\n", curl,
                curl > 0 ? result->download_mbps / curl : 0);
    std::printf("  processor time  %10.2f s for %.2f GB moved: %.3f s per GB\n", cpu, moved_gb,
                moved_gb > 0 ? cpu / moved_gb : 0);
    return 0;
}
