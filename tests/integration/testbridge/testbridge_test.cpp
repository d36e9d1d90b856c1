// The test bridge as a real process on loopback: its refusals, a command round trip and an event stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/held_runs.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Finished {
    int exit_code = -1;
    std::string output;
};

// A started pathlyra-testbridge; the destructor ends it with SIGTERM.
class Bridge {
  public:
    explicit Bridge(std::vector<std::string> extra) {
        char pattern[] = "/tmp/pathlyra-bridge-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::ofstream(dir_ / "pathlyra.json") << "{}";
        std::vector<std::string> args{PATHLYRA_TESTBRIDGE, "--data-dir", dir_.string()};
        bool has_config = false;
        for (const auto& arg : extra) has_config = has_config || arg == "--config";
        if (!has_config) extra.insert(extra.begin(), {"--config", (dir_ / "pathlyra.json").string()});
        args.insert(args.end(), extra.begin(), extra.end());

        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~Bridge() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // A bridge that does not end on its signal is a failure of its own test, not a hang of the suite.
            EXPECT_NE(wait_exit(std::chrono::seconds(60)), -1) << "the bridge did not end on SIGTERM";
        }
        if (fd_ >= 0) close(fd_);
        fs::remove_all(dir_);
    }

    // The first line of output, read within ten seconds.
    std::string first_line() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0) continue;
            char c;
            if (read(fd_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    // Waits for the process to end by itself and collects what it wrote.
    Finished finish() {
        Finished done;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) done.output.append(buffer, n);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        done.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return done;
    }

    // Reads output until a line equal to `wanted`, at most `limit`; false when it did not come (the process
    // ended, or the time ran out).
    bool wait_for_line(std::string_view wanted, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0) continue;
            char c;
            if (read(fd_, &c, 1) != 1) return false;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == wanted) return true;
            line.clear();
        }
        return false;
    }

    const fs::path& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    // Waits for the process to end, without reading what it wrote (a leftover may hold the pipe open); its
    // exit code, or -1 when it had to be killed at the limit.
    int wait_exit(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

class TestBridge : public ::testing::Test {
  protected:
    void SetUp() override { start({"--test-commands"}); }

    void start(std::vector<std::string> extra) {
        bridge_.emplace(std::move(extra));
        std::string line = bridge_->first_line();
        std::smatch match;
        static const std::regex kLine(
            R"(^pathlyra-testbridge listening http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)");
        ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
        port_ = std::stoi(match[1]);
        token_ = match[2];
    }

    httplib::Client client() const {
        httplib::Client http("127.0.0.1", port_);
        http.set_read_timeout(10, 0);
        return http;
    }
    httplib::Headers with_token() const { return {{"X-Pathlyra-Token", token_}}; }

    httplib::Result invoke(const std::string& name, const std::string& body) {
        return client().Post(("/invoke/" + name).c_str(), with_token(), body, "application/json");
    }

    std::optional<Bridge> bridge_;
    int port_ = 0;
    std::string token_;
};

TEST_F(TestBridge, RefusesRequestsWithoutTokenOrFromForeignHostsAndOrigins) {
    std::string own = "127.0.0.1:" + std::to_string(port_);
    std::string wrong = token_;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        std::string what;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "/", {}, 403},
        {"token of another run", "/", {{"X-Pathlyra-Token", wrong}}, 403},
        {"short token", "/", {{"X-Pathlyra-Token", token_.substr(0, 10)}}, 403},
        {"token in the query", "/?token=" + token_, {}, 200},
        {"token in the header", "/settings", with_token(), 200},
        {"token in the cookie", "/settings", {{"Cookie", "a=b; pathlyra_token=" + token_}}, 200},
        {"foreign host",
         "/",
         {{"X-Pathlyra-Token", token_}, {"Host", "evil.test:" + std::to_string(port_)}},
         403},
        {"localhost by name",
         "/",
         {{"X-Pathlyra-Token", token_}, {"Host", "localhost:" + std::to_string(port_)}},
         403},
        {"foreign origin", "/", {{"X-Pathlyra-Token", token_}, {"Origin", "http://evil.test"}}, 403},
        {"opaque origin", "/", {{"X-Pathlyra-Token", token_}, {"Origin", "null"}}, 403},
        {"own origin", "/", {{"X-Pathlyra-Token", token_}, {"Origin", "http://" + own}}, 200},
        {"event stream without token", "/events", {}, 403},
    };
    for (const auto& c : cases) {
        auto response = client().Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
    }
    auto post = client().Post("/invoke/test_echo", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
}

TEST_F(TestBridge, PageOpenedWithTheTokenSetsTheCookieAndEveryRouteLoadsThePage) {
    auto opened = client().Get(("/?token=" + token_).c_str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
    EXPECT_EQ(opened->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(opened->get_header_value("Set-Cookie").find("pathlyra_token=" + token_), std::string::npos);
    EXPECT_NE(opened->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
    auto route = client().Get("/settings", with_token());
    ASSERT_TRUE(route);
    EXPECT_EQ(route->body, opened->body);
    EXPECT_NE(route->body.find("id=\"root\""), std::string::npos);
    auto chunk = client().Get("/assets/no-such-chunk.js", with_token());
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->status, 404);
    EXPECT_EQ(chunk->body.find("id=\"root\""), std::string::npos);
}

TEST_F(TestBridge, InvokeAnswersValuesAndErrorTexts) {
    struct Case {
        std::string command;
        std::string body;
        std::string answer;
    };
    const Case cases[] = {
        {"test_echo", R"({"text":"诊断","n":[1,2.5]})", R"({"ok":{"n":[1,2.5],"text":"诊断"}})"},
        {"test_echo", "", R"({"ok":{}})"},
        {"test_emit", R"({"name":"bad name"})", R"({"error":"invalid event name: bad name"})"},
        {"test_emit", R"({"event":"speed_progress"})", R"({"error":"test_emit needs the event's name"})"},
        {"no_such_command", "{}", R"({"error":"command no_such_command not found"})"},
        {"Test_Echo", "{}", R"({"error":"command Test_Echo not found"})"},
        // A site given with its name twice is refused before any ping, as its record reader refuses it.
        {"start_latency_test",
         R"({"sites":[{"name":"a","url":"127.0.0.1","name":"b"}],"requestCount":1,"timeoutSecs":1})",
         R"({"error":"invalid args `sites` for command `start_latency_test`: duplicate field `name`",)"
         R"("kind":"badArguments"})"},
        // A refusal the page tells apart carries its kind; the text stays the one staff read.
        {"ai_list_sessions", R"({"limit":1,"offset":0})",
         R"({"error":"未登录或登录已过期，请重新登录","kind":"loginExpired"})"},
    };
    for (const auto& c : cases) {
        auto response = invoke(c.command, c.body);
        ASSERT_TRUE(response) << c.command;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(response->body, c.answer) << c.command << " " << c.body;
    }
}

TEST_F(TestBridge, EmittedEventArrivesOnTheStream) {
    std::mutex mutex;
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        auto http = client();
        http.Get(("/events?token=" + token_).c_str(), [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            received.append(data, size);
            return !done.load();
        });
    });
    auto wait_for = [&](const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mutex);
                if (received.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    ASSERT_TRUE(wait_for(": connected"));
    auto emitted =
        invoke("test_emit", R"({"name":"speed_progress","payload":{"phase":"download","mbps":12.5}})");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->body, R"({"ok":null})");
    EXPECT_TRUE(wait_for(R"(data: {"event":"speed_progress","payload":{"mbps":12.5,"phase":"download"}})"))
        << received;
    done = true;
    invoke("test_emit", R"({"name":"route_trace"})");  // wakes the reader so it can stop
    reader.join();
}

// Like the window's main thread, the bridge hands the dispatcher one invocation at a time: a sync command
// held up by a locked database keeps the next sync command waiting behind it.
// Sync commands of one lane run one at a time in arrival order; a stop has a lane of its own and never
// waits behind a long clearing.
TEST_F(TestBridge, SyncCommandsRunOneAtATimeAndAStopDoesNotWaitBehindAClearing) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((bridge_->dir() / "pathlyra.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    using Clock = std::chrono::steady_clock;
    Clock::time_point stopped, second_cleared;
    std::thread clearing([&] {
        auto answer = invoke("db_clear_all", "{}");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"({"ok":null})");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread clearing_again([&] {
        auto answer = invoke("db_clear_module", R"({"module":"speed"})");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"({"ok":null})");
        second_cleared = Clock::now();
    });
    std::thread stopping([&] {
        auto answer = invoke("stop_speed_test", "{}");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"({"ok":null})");
        stopped = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto released = Clock::now();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    clearing.join();
    clearing_again.join();
    stopping.join();
    EXPECT_LT(stopped, released) << "the stop waited behind the clearing";
    EXPECT_GE(second_cleared, released) << "the second clearing answered while the first still waited";
}

// SIGTERM or SIGINT while a run goes ends the bridge at once, the run's helpers and children with it: the
// runs are stopped before the server waits for the requests in flight, which then answer at once.
TEST_F(TestBridge, ASignalRightAfterTheStartEndsIt) {
    // The signal may come before the server listens: it ends the bridge then too, never waits for another.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) start({"--test-commands"});
        ::kill(bridge_->pid(), round % 2 ? SIGINT : SIGTERM);
        ASSERT_TRUE(bridge_->wait_for_line("pathlyra-testbridge ended", std::chrono::seconds(60)));
        EXPECT_EQ(bridge_->wait_exit(std::chrono::seconds(60)), 0);
    }
}

TEST_F(TestBridge, EndsAtOnceWhileARunGoes) {
    pathlyra::test_support::HeldRuns runs;
    for (const auto& kind : runs.kinds()) {
        for (int signal : {SIGTERM, SIGINT}) {
            if (signal == SIGINT && kind.name != "latency") continue;
            SCOPED_TRACE(kind.name + (signal == SIGINT ? " SIGINT" : " SIGTERM"));
            // The bridge inherits this process's environment.
            std::map<std::string, std::string> saved;
            for (const auto& [name, value] : runs.environment()) {
                saved[name] = std::getenv(name.c_str()) ? std::getenv(name.c_str()) : "";
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            start({"--test-commands", "--tool-dir", runs.tool_folder().string()});
            for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
            std::thread request([&, body = pathlyra::json::dump(kind.args)] {
                auto http = client();
                http.set_read_timeout(120, 0);
                (void)http.Post(("/invoke/" + kind.command).c_str(), with_token(), body, "application/json");
            });
            if (!runs.wait_going(kind, std::chrono::seconds(60))) {
                ::kill(bridge_->pid(), SIGKILL);
                bridge_->wait_exit(std::chrono::seconds(10));
                request.join();
                FAIL() << "the run did not get going";
            }
            auto signalled = std::chrono::steady_clock::now();
            ::kill(bridge_->pid(), signal);
            // The program's end is its core's; the sanitizer build's leak check at exit comes after it.
            EXPECT_TRUE(bridge_->wait_for_line("pathlyra-testbridge ended", std::chrono::seconds(60)));
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - signalled);
            int code = bridge_->wait_exit(std::chrono::seconds(60));
            request.join();
            std::printf("[ figure   ] the bridge ended %ld ms after %s during a %s run\n", long(took.count()),
                        signal == SIGINT ? "SIGINT" : "SIGTERM", kind.name.c_str());
            EXPECT_EQ(code, 0);
            // Held, the run would go on for a minute; ending at once is well within half of that.
            EXPECT_LT(took, std::chrono::seconds(30));
            // The held children live over a minute: one still there after 30 s outlived the bridge.
            auto left = runs.run_leftovers();
            for (int i = 0; i < 600 && !left.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                left = runs.run_leftovers();
            }
            for (const auto& process : left) {
                ::kill(process.pid, SIGKILL);
                ADD_FAILURE() << "outlived the bridge: " << process.command;
            }
        }
    }
}

TEST(TestBridgeProcess, TestCommandsExistOnlyWhenAsked) {
    Bridge bridge({});
    std::string line = bridge.first_line();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, std::regex(R"(:(\d+)/\?token=(\w+))"))) << line;
    httplib::Client http("127.0.0.1", std::stoi(match[1]));
    for (std::string name : {"test_echo", "test_shift_clock"}) {
        auto response =
            http.Post("/invoke/" + name, {{"X-Pathlyra-Token", match[2]}}, R"({"ms":1})", "application/json");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, R"({"error":"command )" + name + R"( not found"})");
    }
}

// A start that fails ends with code 101 and its text on the error stream, before anything is served.
void expect_failed_start(const std::vector<std::string>& args, const std::string& text) {
    Bridge bridge(args);
    auto finished = bridge.finish();
    EXPECT_EQ(finished.exit_code, 101) << text;
    EXPECT_NE(finished.output.find(text), std::string::npos) << finished.output;
    EXPECT_EQ(finished.output.find("listening"), std::string::npos) << finished.output;
}

TEST(TestBridgeProcess, BrokenSettingsFileStopsTheStart) {
    pathlyra::test_support::TempDir temp;
    const fs::path& dir = temp.path();
    std::ofstream(dir / "broken.json") << "{\"speedTest\":";
    expect_failed_start({"--config", (dir / "broken.json").string()},
                        "pathlyra-testbridge: 设置文件 " + (dir / "broken.json").string() +
                            " 第 1 行第 13 列有误：文件在此处意外结束。");
}

TEST(TestBridgeProcess, HistoryStoreThatCannotOpenStopsTheStart) {
    pathlyra::test_support::TempDir temp;
    const fs::path& dir = temp.path();
    std::ofstream(dir / "occupied") << "a file where the data folder should go";
    expect_failed_start({"--data-dir", (dir / "occupied" / "data").string()},
                        "data store init failed: failed to create db directory: ");
}

TEST(TestBridgeProcess, DamagedHistoryFileStopsTheStartNamingIt) {
    pathlyra::test_support::TempDir temp;
    const fs::path db = temp / "data" / "pathlyra.db";
    fs::create_directories(db.parent_path());
    std::ofstream(db) << "not a history file";
    expect_failed_start(
        {"--data-dir", db.parent_path().string()},
        "data store init failed: failed to open sqlite db: file is not a database\n历史记录文件“" +
            db.string() + "”无法打开");
    EXPECT_EQ(pathlyra::test_support::read_file(db), "not a history file");
}

}  // namespace
