// The trace run against scripted stand-ins of the trace tool: events, settling, storing, superseding and
// stopping.
#include "route/route_trace.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "store/history_fault.hpp"
#include "support/processes.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/trace_recorder.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace std::chrono_literals;

// Each test gets its own recorder and store through the TraceRecorder base. Tests drive a run with
// trace(), read the events it sent with received(), stop it through state.runs, and look at what
// was kept through rows(). Because the base is inherited rather than held, the two-argument
// trace() below hides the base's longer one.
class RouteTrace : public ::testing::Test, protected test_support::TraceRecorder {
  protected:
    void SetUp() override {
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error();
    }
    // A stand-in tool: its arguments go to a file, then the body runs.
    std::string tool(const std::string& name, const std::string& body) {
        // The arguments are written before the body runs, so the .args file exists as soon as the
        // script has started, even if the body fails at once. "$*" joins them with single spaces,
        // so the file shows their order and text but not where one argument ends and the next
        // begins. Each start overwrites the file.
        return test_support::write_script(
            tools.path() / name,
            "echo \"$*\" > \"" + (tools.path() / (name + ".args")).string() + "\"\n" + body);
    }
    Result<std::vector<TraceHop>> trace(const std::string& program, std::string target,
                                        std::uint32_t hops = 30, std::uint64_t timeout = 1000) {
        // The qualified name is needed: this method hides the base's trace.
        return TraceRecorder::trace(program, std::move(target), hops, timeout);
    }
    // Reads the database file by its path, so the checks see what really reached the disk and not
    // what the run reported.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        return test_support::sqlite_rows(data_store->db_path, sql);
    }

    test_support::TempDir tools;
};

TEST_F(RouteTrace, CommandLineOfTheTool) {
    struct Case {
        std::uint32_t hops;
        std::uint64_t timeout;
        std::string expected;
    };
    // A hop limit of 0 becomes 1, while 5000 passes unchanged. Timeouts below 200 are raised to
    // it, so 0 and 150 both give "-w 200" and 201 stays as it is. The blanks around the target are
    // gone, and "--" stands before it.
    for (const Case& c : std::vector<Case>{{0, 0, "-d -h 1 -w 200 -- 10.0.0.1"},
                                           {30, 150, "-d -h 30 -w 200 -- 10.0.0.1"},
                                           {5000, 201, "-d -h 5000 -w 201 -- 10.0.0.1"},
                                           {30, 1000000000000, "-d -h 30 -w 1000000000000 -- 10.0.0.1"}}) {
        std::string program = tool("t", "exit 0\n");
        // A tool that exits with 0 and prints no hop counts as a success, which is why this script
        // needs no output.
        ASSERT_TRUE(trace(program, "  10.0.0.1\t", c.hops, c.timeout));
        EXPECT_EQ(test_support::read_file(tools.path() / "t.args"), c.expected + "\n");
    }
    // A huge timeout still gives a finite time limit: the tool clamps its own wait.
    auto command = build_tracert_command("x", "10.0.0.1", UINT32_MAX, UINT64_MAX);
    EXPECT_LT(command.time_limit, std::chrono::hours(3));
}

TEST_F(RouteTrace, HopsEventsRoundingAndStoredRows) {
    // The raw string leaves the backslashes for the shell's printf to turn into line ends. The
    // output mixes a heading, carriage returns, a lost hop and a time written without a space
    // before "ms".
    std::string program = tool("t", R"(
printf '\r\nTracing route to 10.0.0.9 over a maximum of 30 hops\r\n\r\n'
printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\r\n'
printf '  2     1.005 ms     2 ms     4 ms  10.0.0.2\r\n'
printf '  3     *        *        *     Request timed out.\r\n'
printf '  4     0.125ms  *        *     10.0.0.9\r\n'
)");
    auto hops = trace(program, " 10.0.0.9 ");
    ASSERT_TRUE(hops) << hops.error();
    ASSERT_EQ(hops->size(), 4u);
    EXPECT_EQ((*hops)[1].rtt_samples_ms, (std::vector<double>{1.0, 2, 4}));  // 1.005 × 100 is below 100.5
    // The average comes from the samples before they are rounded: (1.005 + 2 + 4) / 3 = 2.335
    // gives 2.34, whereas the rounded samples 1.0, 2 and 4 would give 2.33.
    EXPECT_EQ((*hops)[1].avg_ms, 2.34);
    // 0.125 is exact in binary, so this is a true half and it goes up to 0.13. The two asterisks
    // add no samples.
    EXPECT_EQ((*hops)[3].rtt_samples_ms, std::vector<double>{0.13});
    EXPECT_EQ(
        json::to_text((*hops)[2]),
        R"({"hop":3,"address":"*","rtt_samples_ms":[],"avg_ms":0.0,"timeout_count":3,"status":"timeout"})");

    auto seen = received();
    // Four hop events, one for each hop line, and the closing "done"; the heading and the blank
    // lines produce none.
    ASSERT_EQ(seen.size(), 5u);
    // While the run goes on, total_hops is the count so far, here 2. The raw line has lost its
    // leading blanks and its carriage return, and reached stays false although this hop answered.
    EXPECT_EQ(
        json::to_text(seen[1]),
        R"({"address":"10.0.0.2","avg_ms":2.34,"hop":2,"phase":"hop","raw_line":"2     1.005 ms     2 ms     4 ms  10.0.0.2","reached":false,"rtt_samples_ms":[1.0,2.0,4.0],"status":"ok","target":"10.0.0.9","timeout_count":0,"total_hops":2})");
    EXPECT_EQ(seen[4]["phase"], "done");
    EXPECT_EQ(seen[4]["status"], "done");
    EXPECT_EQ(seen[4]["total_hops"], 4);
    EXPECT_EQ(seen[4]["reached"], true);  // the last hop answered from an address
    EXPECT_EQ(seen[4]["raw_line"], "");

    EXPECT_EQ(
        rows("SELECT module, trigger, status, scene FROM collection_runs"),
        (std::vector<std::vector<std::string>>{{"route_trace_fast", "user_start", "completed", "normal"}}));
    EXPECT_EQ(rows("SELECT target, total_hops, reached FROM route_trace_results"),
              (std::vector<std::vector<std::string>>{{"10.0.0.9", "4", "1"}}));
    // Index 1 is the second hop because of the ORDER BY; its samples are stored in their rounded
    // form.
    EXPECT_EQ(
        rows("SELECT hop_idx, address, rtt_samples_json, status FROM route_trace_hops ORDER BY hop_idx")[1],
        (std::vector<std::string>{"2", "10.0.0.2", "[1.0,2.0,4.0]", "ok"}));
}

// The trace is stored before "done", so that the end event can tell the page the history could not keep it;
// a trace that was kept says nothing of the kind.
TEST_F(RouteTrace, TheDoneEventSaysWhenTheHistoryCouldNotKeepTheTrace) {
    std::string program = tool("t", "printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\\r\\n'\n");
    ASSERT_TRUE(trace(program, "10.0.0.1"));
    ASSERT_FALSE(received().empty());
    EXPECT_FALSE(received().back().contains("not_saved"));

    // With the database file gone the second trace cannot be stored. That must not turn it into a
    // failure: the hops still come back and only the "done" event carries the notice.
    std::filesystem::remove(data_store->db_path);
    auto hops = trace(program, "10.0.0.1");
    ASSERT_TRUE(hops) << hops.error();
    EXPECT_EQ(hops->size(), 1u);
    const json::Json done = received().back();
    EXPECT_EQ(done["phase"], "done");
    EXPECT_EQ(done["not_saved"], std::string(store::kUnsavedOpen) + std::string(store::kLostWords));
}

TEST_F(RouteTrace, HowARunSettles) {
    // For a case with an error text, hops and reached are not looked at, since the loop goes on to
    // the next case before those checks.
    struct Case {
        std::string body;
        std::string error;  // empty: succeeds
        std::size_t hops;
        bool reached;
    };
    const std::string hop_line = "printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\\n'\n";
    const std::string lost_line = "printf '  2     *        *        *     Request timed out.\\n'\n";
    // A non-zero exit fails the run only if no hop was read: "exit 1" alone is an error, but after
    // a hop line it is a success. The unresolved name fails the run even though a hop line follows
    // and the exit code is 0. A route counts as reached if its last hop answered or the tool
    // printed its closing line, so a lost last hop gives false without that line and true with it.
    for (const Case& c : std::vector<Case>{
             {"exit 0\n", "", 0, false},
             {"exit 1\n", std::string(kTraceFailedText), 0, false},
             // The tool's own code for a missing right: its one line says what to run.
             {"echo ' 请运行 sudo setcap cap_net_raw+ep /x ' >&2\nexit 3\n",
              "路由追踪工具缺少发送 ICMP 的权限：请运行 sudo setcap cap_net_raw+ep /x", 0, false},
             {hop_line + "exit 1\n", "", 1, true},
             {hop_line + lost_line, "", 2, false},
             {hop_line + lost_line + "printf '\\nTrace complete.\\n'\n", "", 2, true},
             {hop_line + lost_line + "printf '跟踪完成。'\n", "", 2, true},  // last line without a line feed
             {"echo 'Unable to resolve target system name nosuch.'\n" + hop_line, "目标地址解析失败: nosuch",
              0, false},
         }) {
        // Events would otherwise pile up from case to case. The stored rows are not cleared, so
        // they are compared as a difference before and after.
        forget_events();
        auto before = rows("SELECT count(*) FROM route_trace_results")[0][0];
        auto hops = trace(tool("t", c.body), "nosuch");
        auto seen = received();
        auto after = rows("SELECT count(*) FROM route_trace_results")[0][0];
        if (!c.error.empty()) {
            ASSERT_FALSE(hops) << c.body;
            EXPECT_EQ(hops.error(), c.error);
            // A failed run may have sent nothing at all, but it must not end with "done".
            EXPECT_TRUE(seen.empty() || seen.back()["phase"] != "done") << c.body;
            EXPECT_EQ(before, after);
            continue;
        }
        ASSERT_TRUE(hops) << c.body << hops.error();
        EXPECT_EQ(hops->size(), c.hops) << c.body;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back()["phase"], "done");
        EXPECT_EQ(seen.back()["reached"], c.reached) << c.body;
        EXPECT_EQ(seen.back()["total_hops"], c.hops);
        // A run without hops still sends "done" but leaves no row in the history.
        EXPECT_EQ(std::stoi(after) - std::stoi(before), c.hops > 0 ? 1 : 0) << c.body;
    }
}

TEST_F(RouteTrace, RefusedTargetsNeitherStartNorDisturb) {
    // The pause leaves time for the refused starts while this run is under way. Its second hop
    // arrives only if none of them stopped it.
    std::string slow = tool("slow",
                            "printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\\n'\nsleep 1\n"
                            "printf '  2    <1 ms    <1 ms    <1 ms  10.0.0.2\\n'\n");
    auto running = std::async(std::launch::async, [&] { return trace(slow, "10.0.0.2"); });
    // Refused while the first trace runs: its first hop has arrived.
    for (int i = 0; i < 3000 && received().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(received().empty());
    std::string never = tool("never", "exit 0\n");
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL, which a plain literal would lose on conversion
    // to a string. Blanks are cut off before the checks: the ideographic space counts as one, so
    // the first target is empty, and " /d" is still seen as an option.
    for (const auto& [target, text] : std::vector<std::pair<std::string, std::string_view>>{
             {" \t\u3000", kEmptyTargetText},
             {"-n", kOptionLikeTargetText},
             {" /d", kOptionLikeTargetText},
             // The tool would trace the part before the NUL while the whole text were stored.
             {"10.0.0.9\0.evil"s, kControlCharacterTargetText},
             {"10.0.0.9\0"s, kControlCharacterTargetText},
             {"a\tb", kControlCharacterTargetText},
             {"a\x1b[2Jb", kControlCharacterTargetText},
             {"a\x7f", kControlCharacterTargetText},
             {std::string(kMaxTargetBytes + 1, 'a'), kTargetTooLongText},
             // Past what one argument of a program may be: the start itself would fail, naming the tool.
             {std::string(200'000, 'a'), kTargetTooLongText}}) {
        // On failure the size is printed instead of the target, which may hold control characters
        // or be 200,000 bytes long.
        auto refused = trace(never, target);
        ASSERT_FALSE(refused) << target.size();
        EXPECT_EQ(refused.error(), text) << target.size();
    }
    // The script would have written this file first thing, so its absence shows that no refused
    // target started the tool.
    EXPECT_FALSE(std::filesystem::exists(tools.path() / "never.args"));
    // This must finish before the next accepted start, which would supersede it.
    auto first = running.get();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 2u);
    // The longest host name is handed over whole.
    ASSERT_TRUE(trace(never, std::string(kMaxTargetBytes, 'a')));
    EXPECT_EQ(test_support::read_file(tools.path() / "never.args"),
              "-d -h 30 -w 1000 -- " + std::string(kMaxTargetBytes, 'a') + "\n");
}

TEST_F(RouteTrace, ChattyErrorOutputDoesNotBlock) {
    // Two million bytes are far more than a pipe holds by default. Unless error output is drained
    // while the tool runs, the tool would block here and never reach its hop line.
    std::string program = tool("t",
                               "head -c 2000000 /dev/zero | tr '\\0' x >&2\n"
                               "printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\\n'\n");
    auto hops = trace(program, "10.0.0.1");
    ASSERT_TRUE(hops) << hops.error();
    EXPECT_EQ(hops->size(), 1u);
}

// The tool starts a grandchild in its group and reports both process IDs before its first hop line.
std::string lingering_tool_body(const std::filesystem::path& pids) {
    // "$$" is the shell running the script and "$!" the sleep it put in the background. The last
    // sleep keeps the tool alive for a minute, so a run that ends sooner was stopped.
    return "sleep 60 &\necho \"$$ $!\" > \"" + pids.string() +
           "\"\nprintf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\\n'\nsleep 60\n";
}

// Waits up to about 5 s (500 tries, 10 ms apart). The final line feed shows that the line was
// written whole, so a half-written number is not taken for a process ID. On a timeout the result
// is empty, and callers check for two entries.
std::vector<pid_t> wait_for_pids(const std::filesystem::path& file) {
    for (int i = 0; i < 500; ++i) {
        std::string text = test_support::read_file(file);
        if (!text.empty() && text.back() == '\n') {
            std::istringstream in(text);
            pid_t a = 0, b = 0;
            in >> a >> b;
            return {a, b};
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Counts its pauses instead of reading a clock: a limit of 2 s means 200 checks, and on a busy
// machine it may last longer.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
        if (!test_support::process_alive(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(RouteTrace, StopKillsTheWholeGroupAndTheRunEndsCancelled) {
    std::string program = tool("t", lingering_tool_body(tools.path() / "pids"));
    auto running = std::async(std::launch::async, [&] { return trace(program, "10.0.0.1"); });
    // The stop must come after the tool and its grandchild exist; a stop sent earlier could find
    // nothing to end.
    auto pids = wait_for_pids(tools.path() / "pids");
    ASSERT_EQ(pids.size(), 2u);
    state.runs.stop();
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kTraceCancelledText);
    EXPECT_TRUE(ended_within(pids[0], 2s));
    EXPECT_TRUE(ended_within(pids[1], 2s));  // the grandchild too
    for (const auto& event : received()) EXPECT_NE(event["phase"], "done");
    EXPECT_EQ(rows("SELECT count(*) FROM route_trace_results")[0][0], "0");

    state.runs.stop();  // nothing running: harmless
    // A stop with nothing running must not linger and cancel the run that starts after it.
    auto next = trace(tool("ok", "printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.1\\n'\n"), "10.0.0.1");
    ASSERT_TRUE(next) << next.error();
}

TEST_F(RouteTrace, ANewerStartSupersedesTheRunningOne) {
    std::string first_tool = tool("first", lingering_tool_body(tools.path() / "pids"));
    auto first = std::async(std::launch::async, [&] { return trace(first_tool, "10.0.0.1"); });
    auto pids = wait_for_pids(tools.path() / "pids");
    ASSERT_EQ(pids.size(), 2u);
    // The first tool prints its hop after writing its pids: its event must be in before the slate is wiped.
    for (int i = 0; i < 3000 && received().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(received().empty());
    forget_events();
    // The second tool checks that the first one's whole group is gone before it prints anything.
    // (A killed process may take a moment to go, so it gets a second.)
    std::string stat = "/proc/" + std::to_string(pids[1]) + "/stat";
    // In the stat line the state letter follows the closing parenthesis and a space, so it is the
    // second character of what the first cut leaves. The loop ends once the process is gone
    // (empty) or dead (Z or X). After 100 rounds of 0.01 s the count reaches 100 and the verdict
    // file is written, so that file exists only if the grandchild outlived the wait.
    std::string second_tool = tool("second",
                                   "i=0\nwhile [ $i -lt 100 ]; do\n"
                                   "  s=$(cut -d')' -f2 " +
                                       stat +
                                       " 2>/dev/null | cut -c2)\n"
                                       "  case \"$s\" in ''|Z|X) break;; esac\n"
                                       "  i=$((i+1)); sleep 0.01\ndone\n"
                                       "[ $i -lt 100 ] || echo alive > \"" +
                                       (tools.path() / "verdict").string() +
                                       "\"\n"
                                       "printf '  1    <1 ms    <1 ms    <1 ms  10.0.0.7\\n'\n");
    auto second = trace(second_tool, "10.0.0.7");
    ASSERT_TRUE(second) << second.error();
    auto superseded = first.get();
    ASSERT_FALSE(superseded);
    EXPECT_EQ(superseded.error(), kTraceCancelledText);
    EXPECT_FALSE(std::filesystem::exists(tools.path() / "verdict"));
    for (const auto& event : received()) EXPECT_EQ(event["target"], "10.0.0.7");
}

TEST_F(RouteTrace, AMissingToolFailsToStart) {
    auto result = trace((tools.path() / "absent").string(), "10.0.0.1");
    ASSERT_FALSE(result);
    // Only the opening words are compared, because the error goes on with further detail after
    // them.
    EXPECT_TRUE(result.error().starts_with(kSpawnFailedText)) << result.error();
}

}  // namespace
