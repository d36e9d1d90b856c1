// No helper outlives the program that reads it: the capture helper on a filter that nothing matches and the
// trace tool towards a far end that never answers, each started by an unprivileged stand-in for the core
// that is both their parent and their reader, are gone soon after that stand-in is killed with SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_identity.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A process that has ended (a zombie included) no longer runs.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The process's effective capabilities once it runs the program at `exe`; empty while it does not yet.
std::string effective_capabilities(pid_t pid, const fs::path& exe) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != exe) return {};
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("CapEff:")) return line.substr(line.find_first_not_of(" \t", 7));
    return {};
}

std::string read_line(int fd, Clock::time_point deadline) {
    std::string line;
    while (Clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

struct Case {
    std::string name;
    fs::path program;
    std::vector<std::string> arguments;
};

class HelperOrphan : public ::testing::TestWithParam<Case> {};

TEST_P(HelperOrphan, EndsSoonAfterItsReaderIsKilled) {
    if (!pathlyra::platform::running_as_root())
        GTEST_SKIP() << "needs root to make a network namespace and give a copy of the helper its right";
    for (const char* tool : {"/usr/sbin/setcap", "/usr/bin/setpriv", "/usr/bin/unshare", "/usr/sbin/ip"})
        if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool;
    const Case& c = GetParam();

    pathlyra::test_support::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path helper = dir / c.program.filename();
    fs::copy_file(c.program, helper);
    fs::permissions(helper, fs::perms(0755));
    // As a user who runs a program holding a file capability: the case in which a death signal asked for
    // by the parent is cleared by the kernel.
    ASSERT_EQ(std::system(("/usr/sbin/setcap cap_net_raw+ep " + helper.string()).c_str()), 0);
    const fs::path fifo = dir / "output";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(fifo.c_str(), 0666);

    // The stand-in core: in a namespace of its own with a link whose far end never answers, it drops to
    // user nobody, starts the helper writing into the pipe and becomes that pipe's reader (same pid).
    const std::string script =
        "ip link set lo up && ip link add d0 type veth peer name d1 && ip addr add 10.9.0.1/24 dev d0 && "
        "ip link set d0 up && ip link set d1 up || exit 90\n"
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c "
        "'out=$1; shift; \"$@\" > \"$out\" & echo $!; exec cat \"$out\" > /dev/null' core \"$@\"";
    std::vector<std::string> arguments{"unshare", "--net", "/bin/sh",     "-c",
                                       script,    "outer", fifo.string(), helper.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t core = ::fork();
    if (core == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execv("/usr/bin/unshare", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const std::string helper_pid_text = read_line(out[0], Clock::now() + 30s);
    ::close(out[0]);
    ASSERT_FALSE(helper_pid_text.empty()) << "the stand-in core did not start the helper";
    const pid_t helper_pid = std::stoi(helper_pid_text);

    // Past its start-up, with its socket open and its capability given up.
    std::string capabilities;
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        capabilities = effective_capabilities(helper_pid, helper);
        if (capabilities == "0000000000000000" || !running(helper_pid)) break;
    }
    ASSERT_TRUE(running(helper_pid)) << c.name << " ended before the core was killed";
    EXPECT_EQ(capabilities, "0000000000000000") << "the helper kept its capability";

    ASSERT_EQ(::kill(core, SIGKILL), 0);
    ::waitpid(core, nullptr, 0);
    const auto killed = Clock::now();
    while (running(helper_pid) && Clock::now() < killed + 60s) std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    if (running(helper_pid)) ::kill(helper_pid, SIGKILL);
    // A helper that missed its reader would run on until killed; a busy machine may take a while to notice.
    EXPECT_LT(took, 30s) << c.name << " outlived its reader by " << took.count() << " ms";
    std::printf("%s ended %lld ms after its reader\n", c.name.c_str(), static_cast<long long>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, HelperOrphan,
    ::testing::Values(
        Case{"capture", CAPTURE_HELPER, {"--device", "d0", "--filter", "udp port 9"}},
        Case{"capture_records", CAPTURE_HELPER, {"--device", "d0", "--filter", "udp port 9", "--records"}},
        Case{"trace", TRACE_TOOL, {"-d", "-w", "5000", "10.9.0.2"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
