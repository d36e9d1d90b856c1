/*
 * Checks the application's start, from the settings file through the configuration and the
 * registered states to a running core. Faults travel as error values, and the tests compare their
 * exact texts: load_deployment_settings gives an English reason, which build_configuration turns
 * into the staff's wording. The set-up hook then runs the icon and store steps, and
 * report_start_failure writes out what went wrong. Tests that need files work in a temporary
 * folder of their own.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/operator_login.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "app/subsystems.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::app;
using command::CommandAnswer;
using command::StateRegistry;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Keeps the folder the test's store step was given, which shows that the configuration reached it
// through the hook.
struct DataStoreState {
    fs::path folder;
};

TEST(Startup, RegistersTheStatesOnceInTheirOrder) {
    StateRegistry states;
    command::Registry registry(states);
    install_subsystems(registry, {});
    EXPECT_EQ(states.names_in_order(),
              (std::vector<std::string>{
                  "AiSecretsState", "AiServiceSettings", "ChatTurnsState", "DiagnosisRunState",
                  "FixEnvironment", "SpeedTestState", "SpeedTestEnvironment", "LatencyTestState",
                  "LatencyTestEnvironment", "DefaultLatencySites", "ResourceMonitorState", "HostEnvironment",
                  "RouteTraceState", "RouteProbeState", "RouteTraceEnvironment", "RouteProbeEnvironment",
                  "LiveStreamState", "LoginState", "IpRegionResolver"}));
    // Installing twice into one registry is a programming error and throws; it does not replace
    // the first set.
    EXPECT_THROW(install_subsystems(registry, {}), std::logic_error);
    // Installing the subsystems does not open the store; that is left to the set-up hook.
    EXPECT_FALSE(states.contains_name("DataStoreState"));
    // The AI credentials start empty.
    auto secrets = states.find<ai::AiSecretsState>();
    ASSERT_NE(secrets, nullptr);
    // The guard has a name, so the lock stays held over both reads below.
    auto credentials = secrets->credentials.lock();
    EXPECT_TRUE((*credentials)->api_base_url.empty());
    EXPECT_TRUE((*credentials)->api_key.empty());
}

TEST(Startup, SetupHookSetsTheIconThenOpensTheStore) {
    AppConfiguration config;
    config.data_dir = "/tmp/pathlyra-data";
    std::vector<std::string> steps;

    StateRegistry states;
    auto icon = [&] { steps.push_back("icon"); };
    // The store step gets the same registry the hook was called with, so a state it adds can be
    // found there afterwards.
    auto store = [&](StateRegistry& registry, const AppConfiguration& given) -> Status {
        steps.push_back("store");
        registry.add(std::make_shared<DataStoreState>(DataStoreState{*given.data_dir}));
        return {};
    };
    ASSERT_TRUE(run_setup_hook(states, config, icon, store));
    EXPECT_EQ(steps, (std::vector<std::string>{"icon", "store"}));
    EXPECT_EQ(states.find<DataStoreState>()->folder, *config.data_dir);
}

TEST(Startup, SetupHookDropsIconFailuresAndReportsStoreFailures) {
    AppConfiguration config;
    StateRegistry states;
    auto broken_icon = [] { throw std::runtime_error("no such window"); };
    auto broken_store = [](StateRegistry&, const AppConfiguration&) -> Status {
        return fail("failed to create data dir: permission denied");
    };
    auto throwing_store = [](StateRegistry&, const AppConfiguration&) -> Status {
        throw std::runtime_error("schema failed");
    };
    // An icon that cannot be set must not stop the start, and a null step is simply skipped.
    EXPECT_TRUE(run_setup_hook(states, config, broken_icon, nullptr));
    EXPECT_TRUE(run_setup_hook(states, config, nullptr, nullptr));
    // A store step may fail by returning an error or by throwing; both end up as an error value
    // with the same prefix.
    EXPECT_EQ(run_setup_hook(states, config, broken_icon, broken_store).error(),
              "data store init failed: failed to create data dir: permission denied");
    EXPECT_EQ(run_setup_hook(states, config, nullptr, throwing_store).error(),
              "data store init failed: schema failed");
    EXPECT_FALSE(states.contains_name("DataStoreState"));
}

TEST(Startup, ConfigurationIsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    pthread_t builder{};
    // The lambda runs on another thread but writes to locals of this test. That works because the
    // call hands back the build's result, so the thread is done with them before they are read.
    auto built = build_on_large_stack([&]() -> Result<AppConfiguration> {
        pthread_attr_t attributes;
        // Asks for the attributes of the running thread, so the size is what the thread really got
        // and not what was requested.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        builder = pthread_self();
        return AppConfiguration{};
    });
    ASSERT_TRUE(built.has_value());
    // The size is a lower bound of 8,388,608 bytes, as the system may give a thread more than was
    // asked for.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_FALSE(pthread_equal(builder, pthread_self()));

    // The settings file's fault is told as it is, in the staff's words; a build that broke off is not.
    auto failed = build_on_large_stack([]() -> Result<AppConfiguration> { return fail("设置文件有误"); });
    EXPECT_EQ(failed.error(), "设置文件有误");
    // An exception that left the thread would end the process. It comes back as an error instead,
    // with a prefix that sets it apart from an error the builder returned itself.
    auto thrown =
        build_on_large_stack([]() -> Result<AppConfiguration> { throw std::runtime_error("aborted"); });
    EXPECT_EQ(thrown.error(), "the generated configuration failed during creation: aborted");
}

TEST(Startup, ConfigurationCarriesIdentityAndMainWindow) {
    TempDir dir;
    // The first member names the settings file, the second the data folder; the last check finds
    // that folder unchanged in the configuration.
    StartOptions options{write_file(dir / "pathlyra.json", "{}"), dir.path() / "data"};
    auto config = build_configuration(options);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->identity.product_name, "Pathlyra-客户端");
    EXPECT_EQ(config->identity.version, "1.0.0");
    EXPECT_EQ(config->identity.identifier, "com.norvale.pathlyra");
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.title, "Pathlyra-客户端");
    EXPECT_EQ(config->window.url, "index.html");
    EXPECT_EQ(std::make_pair(config->window.width, config->window.height), std::make_pair(1440, 810));
    EXPECT_EQ(std::make_pair(config->window.min_width, config->window.min_height), std::make_pair(1280, 720));
    EXPECT_EQ(*config->data_dir, dir.path() / "data");
}

TEST(Startup, DeploymentSettingsFile) {
    TempDir dir;
    auto good = write_file(dir / "good.json", R"({"speedTest":{"downloadUrl":"http://127.0.0.1:9/file"}})");
    auto broken = write_file(dir / "broken.json", "{\"a\":1,}");
    auto list = write_file(dir / "list.json", "[1]");

    auto loaded = load_deployment_settings({good, std::nullopt});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(loaded->found);
    ASSERT_NE(loaded->find("speedTest"), nullptr);
    EXPECT_EQ((*loaded->find("speedTest"))["downloadUrl"], "http://127.0.0.1:9/file");
    // A section the file does not have gives null, even though the file itself was found.
    EXPECT_EQ(loaded->find("optical"), nullptr);

    EXPECT_EQ(load_deployment_settings({list, std::nullopt}).error(),
              "settings file " + list.string() + ": not a JSON object at line 1 column 1");
    auto malformed = load_deployment_settings({broken, std::nullopt});
    ASSERT_FALSE(malformed.has_value());
    EXPECT_TRUE(malformed.error().starts_with("settings file " + broken.string() + ": "))
        << malformed.error();
    // Only the file name in front and the form of the position are held, not the parser's own
    // wording.
    EXPECT_NE(malformed.error().find(" at line 1 column "), std::string::npos) << malformed.error();
    EXPECT_EQ(load_deployment_settings({dir.path() / "absent.json", std::nullopt}).error(),
              "settings file " + (dir.path() / "absent.json").string() +
                  " cannot be read: No such file or directory");

    // The variable names the file when no option does; a named file that is missing is an error.
    ASSERT_EQ(setenv("PATHLYRA_CONFIG", good.c_str(), 1), 0);
    auto from_variable = load_deployment_settings({});
    ASSERT_EQ(setenv("PATHLYRA_CONFIG", (dir.path() / "absent.json").c_str(), 1), 0);
    auto missing_named = load_deployment_settings({});
    // The variable belongs to the whole process. It is removed before the results are checked,
    // because a failing ASSERT leaves the test at once and would otherwise leave it set for the
    // tests that follow.
    unsetenv("PATHLYRA_CONFIG");
    ASSERT_TRUE(from_variable.has_value());
    EXPECT_EQ(from_variable->source, good);
    EXPECT_FALSE(missing_named.has_value());

    // Beside the test program there is no settings file: the deployment runs on defaults.
    auto beside = load_deployment_settings({});
    // A default file that is absent is no error, unlike a named one; source still tells where it
    // was looked for.
    ASSERT_TRUE(beside.has_value()) << beside.error();
    EXPECT_FALSE(beside->found);
    EXPECT_EQ(beside->source, *executable_dir() / "pathlyra.json");
}

// The text of a settings file that cannot be read says why, for the default file beside the executable too.
TEST(Startup, AnUnreadableSettingsFileSaysWhy) {
    TempDir dir;
    // Each link points to the other, so following either never ends and the system gives up with
    // an error. A link can be made before its target exists.
    std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
    std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
    std::filesystem::create_directory(dir / "folder.json");
    auto secret = write_file(dir / "secret.json", "{}");
    std::filesystem::permissions(secret, std::filesystem::perms::none);
    struct Case {
        std::filesystem::path path;
        std::string reason;
    } cases[] = {
        {dir / "loop-a", "Too many levels of symbolic links"},
        {dir / "folder.json", "not a regular file"},
        {secret, "Permission denied"},
    };
    for (const auto& c : cases) {
        std::string expected = "settings file " + c.path.string() + " cannot be read: " + c.reason;
        if (c.reason == "Permission denied" && geteuid() == 0) {
            // Root reads any file: the reading is done by a child that has become an unprivileged user.
            int pipe_ends[2];
            ASSERT_EQ(pipe(pipe_ends), 0);
            // Changing the user cannot be undone, so it happens in a child process, which sends
            // the text back through the pipe.
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipe_ends[0]);
                // The group goes first: once the user has changed, the process may no longer be
                // allowed to change its group. If either call fails the child leaves without
                // writing, and the comparison below fails on an empty text.
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
                auto loaded = load_deployment_settings({c.path, std::nullopt});
                std::string said = loaded ? "read" : loaded.error();
                // _exit skips the destructors and exit handlers, so the child does not remove the
                // temporary folder the parent is still using.
                _exit(write(pipe_ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0
                                                                                                         : 4);
            }
            // The parent must close its own write end, or the read loop would never see the end of
            // the pipe.
            close(pipe_ends[1]);
            std::string said;
            char buffer[512];
            for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                said.append(buffer, got);
            close(pipe_ends[0]);
            int status = -1;
            // Collects the child so that it does not stay behind as a zombie; the verdict rests on
            // the text alone.
            waitpid(child, &status, 0);
            EXPECT_EQ(said, expected);
            continue;
        }
        EXPECT_EQ(load_deployment_settings({c.path, std::nullopt}).error(), expected);
    }
}

// Only a regular file is read, and only up to the bound the operator's writer holds as well: a pipe, a
// device, a folder or a huge file of holes stops the start at once with the file's name in the staff's words.
TEST(Startup, ASettingsFileThatIsNoPlainFileOrTooLargeStopsTheStartAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.json");
    { std::ofstream(dir / "sparse.json"); }
    // Extends the empty file to 3,221,225,472 bytes without writing any, so it is huge in length
    // but needs hardly any disk space where holes are supported.
    fs::resize_file(dir / "sparse.json", 3ull << 30);
    const std::string unfit =
        "这不是普通文件（文件夹、管道或设备不能作为设置文件）。程序无法启动：设置文件须是不大于 1 MiB "
        "的普通文件，请换用这样的文件，然后重新启动。";
    // Each entry would harm a plain read in its own way: opening a pipe with no writer blocks,
    // /dev/zero never ends, a folder cannot be read as a file, and the sparse file would fill the
    // memory.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "pipe.json", unfit},
        {"/dev/zero", unfit},
        {dir / "folder.json", unfit},
        {dir / "sparse.json",
         "文件大于 1 MiB 的上限。程序无法启动：设置文件须是不大于 1 MiB 的普通文件，请换用这样的文件，然后重新启动。"},
    };
    for (const auto& [path, said] : cases) {
        SCOPED_TRACE(path.string());
        // The build gets its own thread so that this one can notice when it hangs.
        auto building = std::async(std::launch::async, [&] {
            return build_configuration({path, dir / "data"});
        });
        // Without the writer opened below, a build stuck on the pipe would block building.get()
        // for good, and the whole test run with it.
        if (building.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the start still waits on " << path;
            std::ofstream writer(path);  // lets a reader stuck on the pipe go
        }
        auto built = building.get();
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), "设置文件 " + path.string() + " 无法读取：" + said);
    }
}

// The start takes every file the operator's writer takes, and the other way round.
TEST(Startup, TheStartAndTheOperatorsWriterShareOneBound) {
    TempDir dir;
    // Makes a valid JSON object of exactly the given size. The frame takes 11 bytes and the rest
    // is filled with x, so 20 bytes means 9 of them. Sizes below 11 would wrap around in the
    // unsigned subtraction.
    const auto file_of = [&](const std::string& name, std::size_t bytes) {
        const std::string frame = "{\"note\":\"\"}";
        return write_file(dir / name, "{\"note\":\"" + std::string(bytes - frame.size(), 'x') + "\"}");
    };
    const fs::path at_bound = file_of("at.json", access::kMaxSettingsFileBytes);
    const fs::path past_bound = file_of("past.json", access::kMaxSettingsFileBytes + 1);
    EXPECT_TRUE(build_configuration({at_bound, dir / "data"}).has_value());
    EXPECT_TRUE(access::operator_from_settings_file(at_bound).has_value());
    EXPECT_FALSE(build_configuration({past_bound, dir / "data"}).has_value());
    EXPECT_FALSE(access::operator_from_settings_file(past_bound).has_value());
    const auto entry = access::make_operator("A1024", "pw", 1);
    ASSERT_TRUE(entry.has_value());
    // The file is acceptable as it stands, but already full, so adding an entry has to be refused
    // by the size of the result.
    EXPECT_FALSE(access::write_operator_to_settings_file(at_bound, *entry).has_value())
        << "the operator would take the file past the bound the start reads";
    // A refused write leaves the file at its old length.
    EXPECT_EQ(fs::file_size(at_bound), access::kMaxSettingsFileBytes);
}

// The history lives beside the executable; without its folder the store's start-up fails with the reason
// instead of falling back to whatever the working folder is.
TEST(Startup, ExecutableFolderComesFromTheSystemsLinkOrFailsWithItsReason) {
    TempDir dir;
    // Neither target has to exist, since only the text stored in the link is used.
    fs::create_symlink("/opt/pathlyra/pathlyra", dir / "to_program");
    fs::create_symlink("pathlyra", dir / "to_bare_name");
    EXPECT_EQ(*executable_dir(dir / "to_program"), fs::path("/opt/pathlyra"));
    // "pathlyra" without a folder in front has no parent to return, and that is an error, not an
    // empty path.
    EXPECT_EQ(executable_dir(dir / "to_bare_name").error(), "failed to get exe parent dir");
    auto missing = executable_dir(dir / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "failed to get exe path: No such file or directory");
    EXPECT_EQ(*executable_dir(), fs::canonical("/proc/self/exe").parent_path());

    AppConfiguration config;
    // data_dir holds either a folder or the reason there is none. The reason waits in the
    // configuration until the store step asks for the folder, and comes out behind the hook's
    // prefix.
    config.data_dir = fail(missing.error());
    StateRegistry states;
    EXPECT_EQ(run_setup_hook(states, config, nullptr, product_store_step()).error(),
              "data store init failed: failed to get exe path: No such file or directory");
}

TEST(Startup, OpenerTakesOnlyMailPhoneAndWebLinks) {
    AppConfiguration config;
    struct Case {
        std::string_view url;
        bool allowed;
    };
    // The scheme is compared without regard to letter case. Web links also need the two slashes,
    // so "https:no-slashes" is refused, while mail and phone links do without them. A relative
    // path has no scheme and is refused too.
    const Case cases[] = {
        {"https://example.test/a", true}, {"HTTP://example.test", true}, {"mailto:ops@example.test", true},
        {"tel:+8610000", true},           {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"ftp://example.test", false},    {"https:no-slashes", false},   {"relative/path", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(config, c.url), c.allowed) << c.url;
}

TEST(Startup, CoreStartsWithEveryStateAndServesOnlyBoundCommands) {
    TempDir dir;
    auto core = AppCore::start({write_file(dir / "pathlyra.json", "{}"), dir.path()});
    ASSERT_TRUE(core.has_value()) << core.error();
    // The same 19 states as in the registration test; the store is not among them, because setup
    // has not run yet.
    EXPECT_EQ((*core)->states().names_in_order().size(), 19u);
    ASSERT_TRUE((*core)->setup(nullptr));
    EXPECT_EQ((*core)->configuration().window.label, "main");

    // The answer comes through a callback, possibly from another thread, so the test waits on a
    // future. A second answer would make set_value throw.
    std::promise<CommandAnswer> answered;
    (*core)->dispatcher().invoke("no_such_command", json::Json::object(),
                                 [&](CommandAnswer answer) { answered.set_value(std::move(answer)); });
    EXPECT_EQ(answered.get_future().get().error(), "command no_such_command not found");

    auto refused = AppCore::start({dir.path() / "absent.json", dir.path()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "设置文件 " + (dir.path() / "absent.json").string() +
                                   " 无法读取：文件不存在。程序无法启动：请确认该文件存在且当前"
                                   "用户可以读取，然后重新启动。");
}

// A settings file that is not one JSON object stops the start with a text that names the file and where
// in it the fault lies.
TEST(Startup, ABrokenSettingsFileIsToldWithItsLineAndColumn) {
    TempDir dir;
    struct Case {
        std::string name;
        // The content of bytes.json is written as two literals because a hex escape takes every
        // hex digit after it, and the 1 would become part of \xff.
        std::string content;
        // Columns count bytes from 1, and a fault is placed at the offending byte: in "{\"a\":
        // 1,}" that is the brace in column 9, not the comma before it. When the text ends too soon
        // the last byte is named, so "{\"a\": [1, 2" gives 11 and an empty file gives 0.
        std::string where_and_why;
    } cases[] = {
        {"cut.json", "{\"a\":,", " 第 1 行第 6 列有误：此处应有一个值"},
        {"bom.json", "\xEF\xBB\xBF{}", " 第 1 行第 1 列有误：此处应有一个值"},
        {"empty.json", "", " 第 1 行第 0 列有误：文件在此处意外结束"},
        {"list.json", "  [1, 2]", " 第 1 行第 3 列有误：整个文件不是一个 JSON 对象"},
        {"lines.json", "{\n  \"a\": 1\n  \"b\": 2\n}", " 第 3 行第 3 列有误：此处应有逗号 , 或右花括号 }"},
        {"comma.json", "{\"a\": 1,}", " 第 1 行第 9 列有误：多了一个逗号"},
        {"bytes.json",
         "{\"id\": \"A\xff"
         "1\"}",
         " 第 1 行第 10 列有误：文本不是有效的 UTF-8 编码"},
        {"open.json", "{\"a\": [1, 2", " 第 1 行第 11 列有误：文件在此处意外结束，缺少右方括号 ]"},
        {"word.json", "{\"a\": yes}", " 第 1 行第 7 列有误：此处应有一个值"},
        {"tail.json", "{} {}", " 第 1 行第 4 列有误：JSON 对象结束后还有多余的内容"},
    };
    for (const auto& c : cases) {
        auto file = write_file(dir / c.name, c.content);
        auto built = build_configuration({file, dir.path() / "data"});
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error(),
                  "设置文件 " + file.string() + c.where_and_why +
                      "。程序无法启动：请改正该文件（整个文件须是一个 JSON 对象，以 { 开头、以 } "
                      "结尾），然后重新启动。")
            << c.name;
    }
    // Members of a readable file with the wrong type are not the file's fault: they are logged and ignored
    // by the subsystems that read them.
    auto typed = write_file(dir / "typed.json", R"({"operator": 5, "latencySiteHosts": []})");
    EXPECT_TRUE(build_configuration({typed, dir.path() / "data"}).has_value());
}

// The error stream always gets the failed start; a dialog, when there is a display, shows its cause.
TEST(Startup, AFailedStartIsWrittenOutAndShownWhenADisplayIsOpen) {
    const std::string settings_text = "设置文件 /opt/p/pathlyra.json 第 1 行第 6 列有误：此处应有一个值";
    struct Case {
        std::string error;
        bool display;
        // Empty means the dialog must not have been called.
        std::optional<std::string> shown;
    } cases[] = {
        {settings_text, true, settings_text},
        {settings_text, false, std::nullopt},
        {"the generated configuration failed during creation: aborted", true, "aborted"},
        {"data store init failed: disk I/O error", true, "data store init failed: disk I/O error"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::FILE* stream = std::fopen((dir / "stderr").c_str(), "w+");
        ASSERT_NE(stream, nullptr);
        std::optional<std::string> shown;
        // Left empty, the dialog stands for a start without a display.
        StartFailureDialog dialog;
        if (c.display) dialog = [&](const std::string& cause) { shown = cause; };
        EXPECT_EQ(report_start_failure(c.error, dialog, stream), kStartFailedExitCode);
        // Closing flushes the buffered text to the file, so it has to come before the file is read
        // back.
        std::fclose(stream);
        EXPECT_EQ(test_support::read_file(dir / "stderr"), "pathlyra: " + c.error + "\n");
        EXPECT_EQ(shown, c.shown) << c.error;
    }
}

}  // namespace
