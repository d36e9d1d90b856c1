#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

TEST(RunChild, CollectsBothPipesExitCodeAndEnvironment) {
    test_support::TempDir dir;
    auto tool = test_support::write_script(
        dir / "tool", "printf 'out %s|%s\\n' \"$1\" \"$LC_ALL\"; echo err >&2; exit 3\n");
    auto outcome = platform::run_child({tool, {"a b;$(x)"}, {{"LC_ALL", "C"}}, 5000ms});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->standard_output, "out a b;$(x)|C\n");  // one argument, never seen by a shell
    EXPECT_EQ(outcome->standard_error, "err\n");
    EXPECT_EQ(outcome->exit_code, 3);
    EXPECT_FALSE(outcome->timed_out);
}

TEST(RunChild, TimeLimitKillsTheWholeProcessGroup) {
    test_support::TempDir dir;
    auto tool =
        test_support::write_script(dir / "tool", "sleep 300 & echo $! > \"$1\"; echo started; sleep 300\n");
    auto started = std::chrono::steady_clock::now();
    // Long enough for a loaded machine to reach "started"; the tool alone would take five minutes.
    auto outcome = platform::run_child({tool, {(dir / "grandchild").string()}, {}, 3000ms});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_FALSE(outcome->exit_code);
    EXPECT_EQ(outcome->standard_output, "started\n");
    pid_t grandchild = std::stoi(test_support::read_file(dir / "grandchild"));
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; ++i, std::this_thread::sleep_for(10ms))
        gone = !test_support::process_alive(grandchild);
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " outlived the limit";
}

TEST(RunChild, MissingProgramIsAnError) {
    auto outcome = platform::run_child({"/nonexistent/tool", {}, {}, 1000ms});
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("/nonexistent/tool"), std::string::npos);
}

// A child starts with every signal at its default and none blocked, whatever the starting thread had.
TEST(RunChild, TheChildStartsWithDefaultSignals) {
    std::optional<Result<platform::ChildOutcome>> outcome;
    std::thread starter([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        sigaction(SIGUSR2, &ignore, &previous);
        outcome = platform::run_child({"cat", {"/proc/self/status"}, {}, 5000ms});
        sigaction(SIGUSR2, &previous, nullptr);
    });
    starter.join();
    ASSERT_TRUE(*outcome) << (*outcome).error();
    const std::string& status = (**outcome).standard_output;
    auto mask = [&](const std::string& field) {
        auto at = status.find(field + ":\t");
        return at == std::string::npos ? ~0ull
                                       : std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    };
    auto bit = [](int signal) { return 1ull << (signal - 1); };
    EXPECT_EQ(mask("SigBlk") & bit(SIGUSR1), 0u) << status;
    EXPECT_EQ(mask("SigIgn") & bit(SIGUSR2), 0u) << status;
}

TEST(RunChild, PipesAreNotInheritedByAChildStartedMeanwhile) {
    // Were the first child's pipes inherited by the second, its reader would wait for the second to end.
    test_support::TempDir dir;
    auto quick = test_support::write_script(dir / "quick", ": > \"$1\"; sleep 1; echo done\n");
    auto slow = test_support::write_script(dir / "slow", "sleep 20\n");
    using Clock = std::chrono::steady_clock;
    Clock::time_point quick_ended, slow_ended;
    std::thread first([&] {
        auto outcome = platform::run_child({quick, {(dir / "going").string()}, {}, 60000ms});
        quick_ended = Clock::now();
        EXPECT_TRUE(outcome && outcome->standard_output == "done\n");
    });
    // The second child starts while the first one runs.
    for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "going"); ++i)
        std::this_thread::sleep_for(10ms);
    std::thread second([&] {
        (void)platform::run_child({slow, {}, {}, 60000ms});
        slow_ended = Clock::now();
    });
    first.join();
    second.join();
    // An inherited pipe would have held the first reader until the second child ended, within moments of it.
    EXPECT_LT(quick_ended + 10s, slow_ended);
}

}  // namespace

namespace {

// The state letter of /proc/<pid>/stat: 'Z' for an exited child nobody has reaped yet.
char process_state(pid_t pid) {
    std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() ? stat[at + 2] : '?';
}

TEST(RunChild, TheChildIsReapedOnlyAfterTheRunDroppedItsGroup) {
    // Until the child is reaped its process ID cannot name another process, so a stop that still finds the
    // group on record cannot hit a stranger.
    for (const char* body : {"echo out\nexit 4\n", "sleep 5 >/dev/null 2>&1 &\necho out\nexit 4\n"}) {
        test_support::TempDir dir;
        auto tool = test_support::write_script(dir / "tool", body);
        pid_t group = 0;
        char state_when_dropped = '?';
        platform::ChildCommand command{tool, {}, {}, 30000ms};
        command.on_started = [&](int g) { group = g; };
        command.on_ended = [&] { state_when_dropped = process_state(group); };
        auto outcome = platform::run_child(command);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(state_when_dropped, 'Z') << body;
        EXPECT_EQ(outcome->exit_code, 4) << body;
        EXPECT_EQ(process_state(group), '?');  // reaped by the time run_child answers
    }
}

TEST(RunChild, StreamsOutputAndStopsWhenTheReaderHasEnough) {
    test_support::TempDir dir;
    auto tool = test_support::write_script(
        dir / "tool", "head -c 300000 /dev/zero >&2\necho one\necho two\nsleep 120\necho never\n");
    std::string seen;
    platform::ChildCommand command{tool, {}, {}, 120000ms};
    command.error_limit = 1000;
    command.on_output = [&](std::string_view bytes) {
        seen += bytes;
        return seen.find("two\n") == std::string::npos;
    };
    auto started = std::chrono::steady_clock::now();
    auto outcome = platform::run_child(command);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // the group was ended, not waited for
    EXPECT_EQ(seen, "one\ntwo\n");
    EXPECT_TRUE(outcome->standard_output.empty());
    EXPECT_EQ(outcome->standard_error.size(), 1000u);  // drained to its end, kept up to the limit
    EXPECT_FALSE(outcome->exit_code);
}

}  // namespace
