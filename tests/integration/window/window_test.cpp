// The real window under a virtual X server: the page loads from the embedded files, runs its start-up
// check against the real bridge, and the window reports title, sizes and icon and writes a screenshot.
// A second start proves that local storage survived; another start runs the report page's check. Each
// start runs on a message bus of its own, and no process it started may outlive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/text_writer.hpp"
#include "support/held_runs.hpp"
#include "support/processes.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pathlyra::json::Json;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Child {
    pid_t pid = -1;
};

enum class Grouping { own_group, own_session };

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
            int out_fd = -1, Grouping grouping = Grouping::own_group, const std::string& in_path = {}) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : overrides) env[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> env_ptrs, arg_ptrs;
    for (auto& text : env_text) env_ptrs.push_back(text.data());
    env_ptrs.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& text : args) arg_ptrs.push_back(text.data());
    arg_ptrs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
    if (!in_path.empty()) posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own group (a kill takes its helpers too), or own session, which also tells its helpers apart later.
    posix_spawnattr_setflags(&attr,
                             grouping == Grouping::own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
    Child child;
    if (posix_spawn(&child.pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return child;
}

// The exit status, or -1 when the child had to be killed at the deadline.
int wait_for(Child child, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    kill(-child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    return -1;
}

// What tells the processes of one window run apart: the session the window leads, the marker entry in
// the environment they inherit, and, for one that left both behind, being an orphan handed to this test,
// which is their subreaper. The display server is the test's other child and not part of the run.
struct WindowRun {
    pid_t session = -1;
    std::string marker_entry;
    pid_t display_server = -1;
};

struct Leftover {
    pid_t pid;
    std::string command;
};

// The processes of the run still alive; orphans of the run that have ended are reaped on the way.
std::vector<Leftover> processes_of_run(const WindowRun& run) {
    std::vector<Leftover> found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        pid_t pid = 0;
        std::string name = entry->path().filename().string();
        auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid == getpid() ||
            pid == run.display_server)
            continue;
        // The command name may hold spaces and parentheses; state, parent, group and session follow it.
        std::string stat = read_file(entry->path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0, group = 0, session = 0;
        if (!(fields >> state >> parent >> group >> session)) continue;
        bool orphan = parent == getpid();
        if (state == 'Z' || state == 'X') {
            if (orphan) waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        bool ours = orphan || session == run.session;
        if (!ours) {
            std::string environment = read_file(entry->path() / "environ");
            std::istringstream entries(environment);
            for (std::string item; !ours && std::getline(entries, item, '\0');)
                ours = item == run.marker_entry;
        }
        if (!ours) continue;
        std::string command = read_file(entry->path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back({pid, command});
    }
    return found;
}

// A virtual X server on a display it picks itself (-displayfd), for the length of the test.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        server_ =
            spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                  {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        pollfd ready{fds[0], POLLIN, 0};
        while (server_.pid > 0 && poll(&ready, 1, 20'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (server_.pid > 0) {
            kill(-server_.pid, SIGTERM);
            wait_for(server_, 10s);
        }
    }
    const std::string& name() const { return name_; }
    pid_t server() const { return server_.pid; }

  private:
    Child server_;
    std::string name_;
};

// The system's default handler for the openable schemes, replaced by a script that records each URL.
void install_recording_browser(const fs::path& home, const fs::path& record) {
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    fs::path script = home / "record-url";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(home / "data/applications/pathlyra-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/"
           "tel;\n";
    std::ofstream mimeapps(home / "config/mimeapps.list");
    mimeapps << "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel", "file"}) {
        mimeapps << "x-scheme-handler/" << scheme << "=pathlyra-test-browser.desktop\n";
    }
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef PATHLYRA_WINDOW_EXE
        GTEST_SKIP() << "the window is not part of this build (PATHLYRA_SHELL=OFF)";
#else
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "no X server can be started: /usr/bin/Xvfb is missing";
        display_ = std::make_unique<VirtualDisplay>();
        if (display_->name().empty())
            GTEST_SKIP() << "no X server can be started: Xvfb did not report a display";
        if (access(kDbusRunSession, X_OK) != 0)
            GTEST_SKIP() << "no message bus of its own for the window: " << kDbusRunSession << " is missing";
        // Orphans of a window run come to this process instead of the system's first, so none goes unseen.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        home_ = fs::temp_directory_path() / ("pathlyra-window-" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        install_recording_browser(home_, home_ / "opened.txt");
#endif
    }
    void TearDown() override {
        if (!home_.empty()) fs::remove_all(home_);
    }

#ifdef PATHLYRA_WINDOW_EXE
    struct StartedWindow {
        Child child;
        WindowRun run;
    };
    // Starts the window with a check of its page ("start-up", "report" or "hold") on a bus of its own that
    // activates no service: nothing the window's libraries would start on it (the accessibility bus and
    // its registry among them) can live on after the window.
    StartedWindow start_window(const fs::path& folder, const std::string& check,
                               const std::map<std::string, std::string>& extra_environment,
                               const std::vector<std::string>& toolkit_options = {}) {
        std::string marker = std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
        std::map<std::string, std::string> environment = {
            {"DISPLAY", display_->name()},
            {"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"XDG_DATA_DIRS", (home_ / "data").string() + ":/usr/share"},
            {"NO_AT_BRIDGE", "1"},
            {std::string(kRunMarker), marker},
            // GTK and WebKit keep caches for the life of the process; they are not ours.
            {"ASAN_OPTIONS", "detect_leaks=0"},
            // The web engine releases shared pointers made inside its own library, which carries no type
            // information for the vptr check; that one report is suppressed, nothing else.
            { "UBSAN_OPTIONS",
              std::string(std::getenv("UBSAN_OPTIONS") ? std::getenv("UBSAN_OPTIONS") : "") +
                  ":suppressions=" + kUbsanSuppressions }};
        for (const auto& [key, value] : extra_environment) environment[key] = value;
        std::vector<std::string> command = {
            kDbusRunSession, "--config-file=" + std::string(kSessionBusConfig), "--", PATHLYRA_WINDOW_EXE};
        command.insert(command.end(), toolkit_options.begin(), toolkit_options.end());
        command.insert(command.end(), {folder.string(), check});
        Child window = spawn(command, environment, -1, Grouping::own_session);
        return {window, { window.pid, std::string(kRunMarker) + "=" + marker, display_->server() }};
    }
#endif

    // One start of the window with a check of its page ("start-up" or "report"); the report it wrote.
    Json run_window(const fs::path& folder, const std::string& check = "start-up",
                    const std::map<std::string, std::string>& extra_environment = {},
                    const std::vector<std::string>& toolkit_options = {}) {
#ifdef PATHLYRA_WINDOW_EXE
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto [window, run] = start_window(folder, check, extra_environment, toolkit_options);
        EXPECT_GT(window.pid, 0);
        if (window.pid <= 0) return Json();
        EXPECT_EQ(wait_for(window, 90s), 0) << "the window did not finish its check";
        expect_nothing_left(run);
        auto report = pathlyra::json::parse(read_file(folder / "report.json"));
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error());
        return report ? *report : Json();
#else
        (void)folder;
        (void)check;
        (void)extra_environment;
        (void)toolkit_options;
        return Json();
#endif
    }

    // Helpers end a moment after the window (the bus takes its services down as it goes), so they are
    // given a few seconds; whatever is still there then is killed and fails the test.
    static void expect_nothing_left(const WindowRun& run) {
        std::vector<Leftover> left = processes_of_run(run);
        for (int i = 0; i < 50 && !left.empty(); ++i) {
            std::this_thread::sleep_for(100ms);
            left = processes_of_run(run);
        }
        for (const auto& process : left) {
            kill(process.pid, SIGKILL);
            ADD_FAILURE() << "process " << process.pid << " outlived the window: " << process.command;
        }
        std::this_thread::sleep_for(100ms);
        processes_of_run(run);  // reaps the orphans just killed
    }

    static constexpr const char* kDbusRunSession = "/usr/bin/dbus-run-session";
    static constexpr const char* kUbsanSuppressions =
        PATHLYRA_SOURCE_DIR "/tests/integration/window/ubsan.supp";
    static constexpr const char* kSessionBusConfig =
        PATHLYRA_SOURCE_DIR "/tests/integration/window/session-bus.conf";
    static constexpr std::string_view kRunMarker = "PATHLYRA_WINDOW_TEST_RUN";

    std::unique_ptr<VirtualDisplay> display_;
    fs::path home_;
};

TEST_F(WindowTest, StartsLoadsTheInterfaceAndKeepsLocalStorageAcrossRestarts) {
    fs::path shots = fs::path(PATHLYRA_BINARY_DIR) / "window-check";
    Json first = run_window(shots);

    EXPECT_EQ(first["label"], "main");
    EXPECT_EQ(first["title"], "Pathlyra-客户端");
    EXPECT_EQ(first["size"], (Json{{"width", 1440}, {"height", 810}}));
    EXPECT_EQ(first["shrunkTo"], (Json{{"width", 1280}, {"height", 720}}));
    EXPECT_EQ(first["icon"], (Json{{"width", 128}, {"height", 128}}));
    EXPECT_EQ(first["screenshot"], true);
    EXPECT_GT(fs::file_size(shots / "window.png"), 1000u);

    const Json& page = first["page"];
    EXPECT_EQ(page["location"], "pathlyra://app/");
    EXPECT_EQ(page["echo"], (Json{{"ok", {{"value", "往返 round trip"}}}}));
    EXPECT_EQ(page["event"]["ok"],
              (Json{{"event", "test_event"}, {"payload", {{"n", 1}, {"text", "事件"}}}}));
    // A slow sync command runs off the window's main loop: the async echo sent after it answered first.
    EXPECT_EQ(page["responsive"], (Json{{"ok", {"echo", "wait"}}}));
    EXPECT_EQ(page["unknownCommand"], (Json{{"error", "command no_such_command not found"}}));
    EXPECT_EQ(page["foreignShellCall"], (Json{{"error", "not allowed"}}));
    EXPECT_EQ(page["openFileUrl"], (Json{{"error", "not allowed"}}));
    EXPECT_EQ(page["routeFallback"], (Json{{"ok", true}}));
    EXPECT_EQ(page["missingChunk"], (Json{{"ok", 404}}));
    // Without a login the guard sends the start route to the login page, a chunk loaded on the scheme.
    EXPECT_EQ(page["firstPage"], (Json{{"ok", "/login"}}));
    EXPECT_EQ(page["confirm"], (Json{{"ok", true}}));
    EXPECT_EQ(page["save"], (Json{{"ok", "/var/tmp/报告.pdf"}}));
    EXPECT_EQ(page["storageBefore"], nullptr);
    // The helpers beside the built program, found with no helper setting (capturing needs root here, or
    // the right scripts/run grants).
    if (geteuid() == 0) {
        EXPECT_EQ(page["probe"], (Json{{"ok", {{"phase", "done"}, {"reached", true}}}}));
        EXPECT_EQ(page["capture"], (Json{{"ok", "running"}}));
    }

    // The link cases of the page: only those the rules take over reach the system's handler.
    std::vector<std::string> opened;
    for (int i = 0; i < 100 && (opened = lines_of(home_ / "opened.txt")).size() < 3; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    opened = lines_of(home_ / "opened.txt");
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:9/blank", "https://127.0.0.1:9/ctrl",
                                                "mailto:staff@example.invalid"}));

    Json second = run_window(home_ / "second");
    EXPECT_EQ(second["page"]["storageBefore"], "1");
}

// A display named by --display alone, none in the environment: the page is drawn on it too, by the web
// view's own processes.
TEST_F(WindowTest, ShowsThePageOnTheDisplayTheOptionNames) {
#ifdef PATHLYRA_WINDOW_EXE
    fs::path folder = home_ / "display-option";
    Json report = run_window(folder, "start-up", {{"DISPLAY", ""}}, {"--display=" + display_->name()});
    EXPECT_EQ(report["screenshot"], true);
    EXPECT_EQ(report["page"]["location"], "pathlyra://app/");
    EXPECT_EQ(report["page"]["firstPage"], (Json{{"ok", "/login"}}));
#else
    GTEST_SKIP() << "the window is not part of this build (PATHLYRA_SHELL=OFF)";
#endif
}

// SIGTERM or SIGINT while a run goes ends the window at once, the run's helpers and children with it.
TEST_F(WindowTest, EndsAtOnceWhileARunGoes) {
#ifdef PATHLYRA_WINDOW_EXE
    pathlyra::test_support::HeldRuns runs;
    const fs::path folder = home_ / "hold";
    for (const auto& kind : runs.kinds()) {
        for (int signal : {SIGTERM, SIGINT}) {
            if (signal == SIGINT && kind.name != "latency") continue;
            SCOPED_TRACE(kind.name + (signal == SIGINT ? " SIGINT" : " SIGTERM"));
            fs::remove_all(folder);
            fs::create_directories(folder);
            std::ofstream(folder / "hold.json") << pathlyra::json::dump(Json{
                {"command", kind.command}, {"args", kind.args}, {"toolFolder", runs.tool_folder().string()}});
            auto [window, run] = start_window(folder, "hold", runs.environment());
            ASSERT_GT(window.pid, 0);
            if (!runs.wait_going(kind, 90s)) {
                wait_for(window, 0s);
                FAIL() << "the run did not get going";
            }
            pid_t program = -1;
            for (const auto& process : runs.marked())
                if (process.command.starts_with(PATHLYRA_WINDOW_EXE)) program = process.pid;
            ASSERT_GT(program, 0);
            auto signalled = std::chrono::steady_clock::now();
            kill(program, signal);
            while (pathlyra::test_support::process_alive(program) &&
                   std::chrono::steady_clock::now() - signalled < 60s)
                std::this_thread::sleep_for(1ms);
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - signalled);
            EXPECT_EQ(wait_for(window, 30s), 0);
            std::printf("[ figure   ] the window ended %ld ms after %s during a %s run\n", long(took.count()),
                        signal == SIGINT ? "SIGINT" : "SIGTERM", kind.name.c_str());
            // Held, the run would go on for a minute; ending at once is well within half of that.
            EXPECT_LT(took, 30s);
            // The held children live over a minute: one still there after 30 s outlived the window.
            auto left = runs.run_leftovers();
            for (int i = 0; i < 600 && !left.empty(); ++i) {
                std::this_thread::sleep_for(50ms);
                left = runs.run_leftovers();
            }
            for (const auto& process : left) {
                kill(process.pid, SIGKILL);
                ADD_FAILURE() << "outlived the window: " << process.command;
            }
            expect_nothing_left(run);
        }
    }
#else
    GTEST_SKIP() << "the window is not part of this build (PATHLYRA_SHELL=OFF)";
#endif
}

// The report page inside the real window (WebKit): the zh-CN dates WebKit itself writes pass the page's
// date filter, and the filtered list is printed through the window's save dialog, answered with its
// default name inside the check's folder, and the core's PDF export.
TEST_F(WindowTest, ReportPageFiltersZhCnDatesAndPrintsThroughTheSaveDialog) {
#ifdef PATHLYRA_PROGRAM_EXE
    // The operator the check page logs in as, provisioned by the program itself.
    fs::path settings = home_ / "pathlyra.json";
    std::ofstream(settings) << R"({"tokenServiceHost":"127.0.0.1:9","aiGatewayHost":"127.0.0.1:9",)"
                            << R"("localAddressProbe":"127.0.0.1"})";
    std::ofstream(home_ / "password") << "窗口 check-2001\n";
    std::map<std::string, std::string> environment = {{"PATHLYRA_CONFIG", settings.string()},
                                                      {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                      {"XDG_STATE_HOME", (home_ / "state").string()}};
    Child provision = spawn({PATHLYRA_PROGRAM_EXE, "--set-operator", "W2001"}, environment, -1,
                            Grouping::own_group, (home_ / "password").string());
    ASSERT_EQ(wait_for(provision, 60s), 0);

    fs::path folder = fs::path(PATHLYRA_BINARY_DIR) / "window-report-check";
    Json report = run_window(folder, "report", environment);
    const Json& page = report["page"];
    EXPECT_EQ(page["firstPage"], (Json{{"ok", "/login"}}));
    EXPECT_EQ(page["login"], (Json{{"ok", true}}));
    ASSERT_TRUE(page["dates"].is_array()) << report.dump();
    for (const Json& date : page["dates"]) EXPECT_EQ(date["parsed"], date["expected"]) << date.dump();

    auto names = [](std::initializer_list<const char*> list) {
        Json out = Json::array();
        for (const char* name : list) out.push_back(name);
        return Json{{"ok", out}};
    };
    EXPECT_EQ(page["all"], names({"两小时前", "三天前", "五天前 横线", "十天前", "四十天前", "无法识别"}));
    EXPECT_EQ(page["week"], names({"两小时前", "三天前", "五天前 横线"}));
    EXPECT_EQ(page["month"], names({"两小时前", "三天前", "五天前 横线", "十天前"}));

    // The dialog answered the page's default name in the folder; the page shows where the file went.
    std::vector<fs::path> pdfs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path());
    ASSERT_EQ(pdfs.size(), 1u) << page["export"].dump();
    std::string name = pdfs[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("Pathlyra_历史报告_[0-9]{8}_[0-9]{4}\\.pdf"))) << name;
    EXPECT_EQ(page["export"], (Json{{"ok", "已导出到：" + pdfs[0].string()}}));
    EXPECT_EQ(read_file(pdfs[0]).substr(0, 5), "%PDF-");
    Child text = spawn({"/usr/bin/pdftotext", pdfs[0].string(), (folder / "export.txt").string()}, {});
    ASSERT_EQ(wait_for(text, 30s), 0);
    std::string printed = read_file(folder / "export.txt");
    EXPECT_NE(printed.find("共 3 条记录"), std::string::npos) << printed;
    EXPECT_NE(printed.find("五天前 横线"), std::string::npos) << printed;
#else
    GTEST_SKIP() << "the program is not part of this build (PATHLYRA_SHELL=OFF)";
#endif
}

}  // namespace
