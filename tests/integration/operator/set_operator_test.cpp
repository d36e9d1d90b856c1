// `pathlyra --set-operator ID` as a staff member's administrator runs it: from a plain shell without a
// display, the password on standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include "access/login_state.hpp"
#include "access/operator_login.hpp"
#include "app/startup.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

struct ProcessRun {
    int exit_code = -1;
    std::string output;  // both streams
    std::string error_output;
};

// The password goes through a pipe, as `printf ... | pathlyra --set-operator ID` would send it.
ProcessRun set_operator(const fs::path& settings, const std::string& input,
                        std::vector<std::string> arguments) {
#ifndef PATHLYRA_EXE
    (void)settings, (void)input, (void)arguments;
    return {};
#else
    std::string command = "printf '%s' \"$INPUT\" | \"$EXE\"";
    for (std::size_t i = 0; i < arguments.size(); ++i) command += " \"$ARG" + std::to_string(i) + "\"";
    platform::ChildCommand child{"/bin/sh", {"-c", command}, {}, 60s};
    // The log and the user's folders go beside the settings file, never into the real home folder.
    fs::path home = settings.parent_path();
    child.environment = {{"EXE", PATHLYRA_EXE},
                         {"INPUT", input},
                         {"PATHLYRA_CONFIG", settings.string()},
                         {"DISPLAY", ""},
                         {"WAYLAND_DISPLAY", ""},
                         {"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_CACHE_HOME", (home / "cache").string()},
                         {"XDG_STATE_HOME", (home / "state").string()}};
    for (std::size_t i = 0; i < arguments.size(); ++i)
        child.environment.emplace_back("ARG" + std::to_string(i), arguments[i]);
    auto outcome = platform::run_child(child);
    if (!outcome || !outcome->exit_code) return {};
    return {*outcome->exit_code, outcome->standard_output + outcome->standard_error, outcome->standard_error};
#endif
}

class SetOperator : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef PATHLYRA_EXE
        GTEST_SKIP() << "the window executable is not built here (PATHLYRA_SHELL is off)";
#endif
    }
    TempDir dir_;
    fs::path settings_ = dir_ / "pathlyra.json";
};

TEST_F(SetOperator, CreatesAPrivateSettingsFileWithTheHashOnly) {
    ProcessRun run = set_operator(settings_, "clear pass 口令\n", {"--set-operator", "A1024"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("clear pass"), std::string::npos);
    EXPECT_EQ(file_mode(settings_), 0600);
    std::string text = read_file(settings_);
    EXPECT_EQ(text.find("clear pass"), std::string::npos);

    auto settings = json::parse(text);
    ASSERT_TRUE(settings.has_value()) << text;
    const json::Json& entry_setting = (*settings)["operator"];
    EXPECT_EQ(entry_setting["iterations"], access::kDefaultPasswordIterations);
    auto entry = access::operator_from_setting(&entry_setting);
    ASSERT_TRUE(entry && *entry) << text;
    EXPECT_EQ((*entry)->id, "A1024");
    EXPECT_TRUE(access::matches_operator(**entry, "A1024", "clear pass 口令"))
        << "only the line end is dropped";
}

TEST_F(SetOperator, KeepsEveryOtherKeyAndClosesAnOpenFile) {
    write_file(
        settings_,
        R"({"speedTestServer":"speed.example.test","tokenServiceProxyKey":"k","operator":{"id":"old"}})");
    fs::permissions(settings_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
    ProcessRun run = set_operator(settings_, "second\n", {"--set-operator", "B2048"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(file_mode(settings_), 0600);
    auto settings = json::parse(read_file(settings_));
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ((*settings)["speedTestServer"], "speed.example.test");
    EXPECT_EQ((*settings)["tokenServiceProxyKey"], "k");
    EXPECT_EQ((*settings)["operator"]["id"], "B2048");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(SetOperator, RefusesWithoutWritingAnything) {
    const std::string before = R"({"speedTestServer":"speed.example.test"})";
    write_file(settings_, before);
    struct Case {
        std::string input;
        std::vector<std::string> arguments;
        int exit_code;
    };
    const Case cases[] = {
        {"\n", {"--set-operator", "A1024"}, 1},  // empty password
        {"", {"--set-operator", "A1024"}, 1},    // nothing on standard input
        {"pw\n", {"--set-operator"}, 2},         // no ID
        {"pw\n", {"--set-operator", "A", "extra"}, 2},
        {"pw\n", {"--set-operator", ""}, 1},
        {"pw\n", {"--set-operator", "A1\t024"}, 1},
        {"pw\n", {"--set-operator", "A1024\x7f"}, 1},
        {"pw\n",
         {"--set-operator",
          "A\xc2\x85"
          "1024"},
         1},  // U+0085, a C1 control
    };
    for (const auto& c : cases) {
        ProcessRun run = set_operator(settings_, c.input, c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_EQ(read_file(settings_), before);
    }
    EXPECT_EQ(set_operator(settings_, "pw\n", {"--set-operator", "A\n1024"}).output,
              "pathlyra: the operator ID holds a control character; nothing was written\n");
    write_file(settings_, "[not an object]");
    EXPECT_EQ(set_operator(settings_, "pw\n", {"--set-operator", "A1024"}).exit_code, 1);
    EXPECT_EQ(read_file(settings_), "[not an object]");
}

// A first installer follows the README: the program already runs without an operator, the operator is
// written from a shell, and the next login in the same running core uses it. The log says what each
// refusal needs, never a secret.
TEST_F(SetOperator, TheNextLoginUsesTheOperatorJustWrittenAndTheLogNamesWhatIsMissing) {
    write_file(settings_, R"({"speedTestServer":"127.0.0.1"})");
    fs::path logs = dir_ / "logs";
    app::StartOptions options{settings_, dir_ / "data"};
    options.log_folder = logs;
    options.config_folder = dir_ / "config/pathlyra";
    auto core = app::AppCore::start(options);
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE((*core)->setup(nullptr));
    auto call = [&](std::string_view name, std::string text) {
        std::promise<command::CommandAnswer> answered;
        (*core)->dispatcher().invoke(
            name, command::ArgumentsText{std::move(text)},
            [&](command::CommandAnswer answer) { answered.set_value(std::move(answer)); });
        return answered.get_future().get();
    };
    const std::string login = R"({"username":"A1024","password":"first pass"})";
    EXPECT_EQ(call("verify_login", login).error(), access::kNoOperatorText);

    ProcessRun written = set_operator(settings_, "first pass\n", {"--set-operator", "A1024"});
    ASSERT_EQ(written.exit_code, 0) << written.output;
    auto logged_in = call("verify_login", login);
    ASSERT_TRUE(logged_in) << logged_in.error();
    EXPECT_EQ(logged_in->text, "true");
    auto key = call("ai_fetch_temp_token", R"({"username":"A1024"})");
    EXPECT_EQ(key.error(), "\"tokenServiceHost\" is not set in pathlyra.json");
    (*core)->shutdown();
    log::close_log();

    std::string text = read_file(logs / std::string(log::kLogFileName));
    EXPECT_NE(text.find("login refused: the setting \"operator\" is missing in " + settings_.string() +
                        " (write it with pathlyra --set-operator ID)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("operator A1024 logged in"), std::string::npos) << text;
    EXPECT_NE(
        text.find("temporary key not requested after the login: \"tokenServiceHost\" is not set in "
                  "pathlyra.json; \"tokenServiceProxyKey\" is not set in pathlyra.json; \"aiGatewayHost\" "
                  "is not set in pathlyra.json"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("first pass"), std::string::npos);
}

// A first installer asks the program what it is and how it is run from a plain shell.
TEST_F(SetOperator, HelpAndVersionAnswerWithoutADisplay) {
    ProcessRun help = set_operator(settings_, "", {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.output.starts_with("usage: pathlyra ")) << help.output;
    EXPECT_NE(help.output.find("--set-operator ID"), std::string::npos) << help.output;
    ProcessRun version = set_operator(settings_, "", {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, "Pathlyra-客户端 1.0.0\n");
    EXPECT_FALSE(fs::exists(settings_));
}

// Without a display the settings file's fault is still told, with its line and column, and the start ends.
TEST_F(SetOperator, ABrokenSettingsFileIsToldWithoutADisplay) {
    write_file(settings_, "{\"operator\":,");
    ProcessRun run = set_operator(settings_, "", {});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.output,
              "pathlyra: 设置文件 " + settings_.string() +
                  " 第 1 行第 13 列有误：此处应有一个值。程序无法启动：请改正该文件（整个文件须是一个 "
                  "JSON 对象，以 { 开头、以 } 结尾），然后重新启动。\n");
}

// A pipe in the settings file's place neither holds up the start nor the operator's writer.
TEST_F(SetOperator, APipeAsTheSettingsFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(settings_.c_str(), 0600), 0);
    ProcessRun start = set_operator(settings_, "", {});
    EXPECT_EQ(start.exit_code, 101);
    EXPECT_EQ(start.output,
              "pathlyra: 设置文件 " + settings_.string() +
                  " 无法读取：这不是普通文件（文件夹、管道或设备不能作为设置文件）。程序无法启动："
                  "设置文件须是不大于 1 MiB 的普通文件，请换用这样的文件，然后重新启动。\n");
    ProcessRun written = set_operator(settings_, "pw\n", {"--set-operator", "A1024"});
    EXPECT_EQ(written.exit_code, 1) << written.output;
    EXPECT_TRUE(fs::is_fifo(settings_));
}

// The login compares the ID exactly as typed into one line of its form: an ID that could never be typed
// there, or that is not text at all, is refused and nothing is written; what is written always reads back.
TEST_F(SetOperator, RefusesAnIdNoOneCouldLogInWithAndWritesOnlyWhatReadsBack) {
    const std::string before = R"({"speedTestServer":"speed.example.test"})";
    write_file(settings_, before);
    const std::pair<std::string, std::string> refused[] = {
        {"A\xff"
         "1",
         "the operator ID is not valid UTF-8 text"},
        {"A\xed\xa0\x80"
         "1",
         "the operator ID is not valid UTF-8 text"},  // a surrogate
        {" ", "the operator ID is empty"},
        {"\xe3\x80\x80", "the operator ID is empty"},  // U+3000, an ideographic space
        {"A\xe2\x80\xa8"
         "1024",
         "the operator ID holds a line or paragraph separator"},  // U+2028
        {"A\xe2\x80\xa9"
         "1024",
         "the operator ID holds a line or paragraph separator"},  // U+2029
        {"A\r1024", "the operator ID holds a control character"},
        {"-A1024", "the operator ID begins with \"-\""},
    };
    for (const auto& [id, why] : refused) {
        ProcessRun run = set_operator(settings_, "pw\n", {"--set-operator", id});
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_EQ(run.output, "pathlyra: " + why + "; nothing was written\n");
        EXPECT_EQ(read_file(settings_), before);
    }
    // IDs that can be typed into the form as they stand are usable, spaces of any kind inside them too;
    // the login takes each exactly, and the next start reads the file written.
    for (const std::string id : {"工号-7", "A 001",
                                 "A\xe3\x80\x80"
                                 "001",
                                 "A\xc2\xa0"
                                 "001",
                                 " A001 "}) {
        SCOPED_TRACE(id);
        ProcessRun written = set_operator(settings_, "pw\n", {"--set-operator", id});
        ASSERT_EQ(written.exit_code, 0) << written.output;
        auto entry = access::operator_from_settings_file(settings_);
        ASSERT_TRUE(entry && *entry) << (entry ? "no operator" : entry.error());
        EXPECT_EQ((*entry)->id, id);
        EXPECT_TRUE(access::matches_operator(**entry, id, "pw"));
        EXPECT_FALSE(access::matches_operator(**entry, "A001", "pw"));
        ProcessRun next_start = set_operator(settings_, "", {});
        EXPECT_EQ(next_start.output, "pathlyra: running the application failed: cannot open the display\n");
    }
}

// A settings file that is a symbolic link is read through it, as the start reads it, and stays a link:
// the file it leads to takes the operator, with its other keys and at mode 0600.
TEST_F(SetOperator, ASettingsFileThatIsALinkIsReadAndWrittenThroughIt) {
    fs::create_directories(dir_ / "deployment");
    const fs::path target = write_file(dir_ / "deployment" / "site.json", R"({"speedTestServer":"s.test"})");
    fs::create_symlink("deployment/site.json", dir_ / "hop.json");
    fs::create_symlink("hop.json", settings_);  // a link to a link, each relative to its own folder
    ProcessRun run = set_operator(settings_, "pw\n", {"--set-operator", "A1024"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(settings_));
    EXPECT_EQ(fs::read_symlink(settings_), "hop.json");
    EXPECT_TRUE(fs::is_symlink(dir_ / "hop.json"));
    EXPECT_EQ(file_mode(target), 0600);
    auto settings = json::parse(read_file(target));
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ((*settings)["speedTestServer"], "s.test");
    EXPECT_EQ((*settings)["operator"]["id"], "A1024");
    // Nothing was left beside the link or beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "deployment"), fs::directory_iterator()), 1);
    // The start reads the same file through the link.
    EXPECT_EQ(set_operator(settings_, "", {}).output,
              "pathlyra: running the application failed: cannot open the display\n");

    // A link that leads nowhere yet: the file is made where it leads.
    fs::remove(target);
    ProcessRun made = set_operator(settings_, "pw\n", {"--set-operator", "B2048"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_TRUE(fs::is_symlink(settings_));
    auto fresh = access::operator_from_settings_file(settings_);
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ((*fresh)->id, "B2048");
    EXPECT_EQ(file_mode(target), 0600);

    // Links that lead round in a circle are refused and stay as they were.
    fs::remove(dir_ / "hop.json");
    fs::create_symlink(settings_.filename(), dir_ / "hop.json");
    ProcessRun loop = set_operator(settings_, "pw\n", {"--set-operator", "C1"});
    EXPECT_EQ(loop.exit_code, 1) << loop.output;
    EXPECT_NE(loop.output.find("Too many levels of symbolic links"), std::string::npos) << loop.output;
    EXPECT_TRUE(fs::is_symlink(settings_));
}

// The window takes the toolkit's own options and nothing else: an argument neither knows is refused with
// the usage, without a display, also after options of the toolkit.
TEST_F(SetOperator, AnUnknownArgumentIsRefusedWithTheUsage) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
        {{"--help", "extra"}, "--help"},
        {{"-v"}, "-v"},
        {{"--display=:65000", "--bogus"}, "--bogus"},
        {{"--g-fatal-warnings", "extra"}, "extra"},
    };
    for (const auto& [arguments, refused] : cases) {
        ProcessRun run = set_operator(settings_, "", arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments.front();
        EXPECT_TRUE(run.output.starts_with("pathlyra: unknown argument " + refused + "\nusage: pathlyra "))
            << run.output;
        EXPECT_NE(run.output.find("--set-operator ID"), std::string::npos) << run.output;
        EXPECT_EQ(run.error_output, run.output) << "all of it on the error stream";
    }
    EXPECT_FALSE(fs::exists(settings_));
}

// The toolkit's own options reach the toolkit: the window then starts as without them and fails only
// where the display they name cannot be opened, naming it.
TEST_F(SetOperator, TheToolkitsOwnOptionsReachTheToolkit) {
    write_file(settings_, R"({"speedTestServer":"speed.example.test"})");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--display=:65000"}, " :65000"},
        {{"--display", ":65001"}, " :65001"},
        {{"--class=Pathlyra", "--name", "pathlyra-test", "--g-fatal-warnings", "--display=:65002"},
         " :65002"},
        {{"--gtk-module=none-such"}, ""},
    };
    for (const auto& [arguments, display] : cases) {
        SCOPED_TRACE(arguments.front());
        ProcessRun run = set_operator(settings_, "", arguments);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_TRUE(run.output.ends_with("pathlyra: running the application failed: cannot open the display" +
                                         display + "\n"))
            << run.output;
        EXPECT_EQ(run.output.find("usage:"), std::string::npos) << run.output;
    }
}

}  // namespace
