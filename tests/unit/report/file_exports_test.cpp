// The JSON, CSV and HTML exports through their commands: the bytes written, the names chosen and the
// failures answered.
#include "report/file_exports.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "report/install.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
namespace fs = std::filesystem;

class SettableClock final : public Clock {
  public:
    std::int64_t now_ms() const override { return now; }
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }
    // No test here moves the clock, so every generated name carries 1700000000, the milliseconds
    // divided by 1000.
    std::int64_t now = 1'700'000'000'000;
};

// Gives the path as a JSON string. It serves both to build arguments and to state the expected
// answer, because the commands answer with the path encoded this way.
std::string quoted(const fs::path& path) {
    return json::dump(json::Json(path.string()));
}

// Every file directly in `folder`, by name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

class FileExports : public ::testing::Test {
  protected:
    // Installs the real commands with an environment that knows only HOME, which points into the
    // temporary folder. An export without a save path therefore lands in Downloads there and never
    // in the folder of the user who runs the tests.
    FileExports() {
        report::ReportSettings settings;
        settings.files.environment = [home = home_.path().string()](std::string_view name) {
            return name == "HOME" ? std::optional<std::string>(home) : std::nullopt;
        };
        // Only a pointer is handed over, so the clock has to live as long as the installed
        // commands may use it.
        settings.files.clock = &clock_;
        report::install(h_.registry, std::move(settings));
    }
    fs::path downloads() const { return home_ / "Downloads"; }

    // Members are destroyed in reverse order: the harness goes first, then the clock its commands
    // point to, and the folder last. Keep this order when adding members.
    test_support::TempDir home_;
    SettableClock clock_;
    test_support::CommandHarness h_;
};

TEST_F(FileExports, JsonPayloadIsWrittenIndentedWithSortedKeysAsTheGoldenFile) {
    const std::string payload = test_support::read_file(PATHLYRA_FIXTURES_DIR "/report/payload.json");
    // The prefix is cleaned on the way: the two Chinese characters, the blank and the "!" each
    // become "_", which gives "___speed_", and trimming the ends leaves "speed".
    auto answer =
        h_.call("export_report_json", R"({"filenamePrefix": "诊断 speed!", "payload": )" + payload + "}");
    ASSERT_TRUE(answer) << answer.error();
    const fs::path written = downloads() / "speed_1700000000.json";
    EXPECT_EQ(answer->text, quoted(written));
    EXPECT_EQ(test_support::read_file(written),
              test_support::read_file(PATHLYRA_FIXTURES_DIR "/report/payload_pretty.json"));
}

TEST_F(FileExports, ScalarAndEmptyPayloads) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"null", "null"}, {"\"中\"", "\"中\""}, {"{}", "{}"}, {"[]", "[]"}, {"[[], {}]", "[\n  [],\n  {}\n]"},
    };
    for (const auto& [payload, expected] : cases) {
        // All cases share one target, so each write must fully replace the one before.
        const fs::path target = home_ / "scalar.json";
        auto answer = h_.call("export_report_json", "{\"savePath\": " + quoted(target) +
                                                        ", \"payload\": " + std::string(payload) + "}");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(test_support::read_file(target), expected) << payload;
    }
}

TEST_F(FileExports, CsvAndHtmlAreWrittenByteForByte) {
    // Mixed line endings, quotes, Chinese text and a would-be byte-order mark in the middle stay as sent.
    const std::string content = "时间,\"站点, 名称\",延迟\r\n1,\"a\"\"b\",2\n\xEF\xBB\xBFx,,\n";
    // The save path has no extension, so the CSV export adds its own; the HTML export further down
    // leaves such a name alone.
    auto csv = h_.call("export_history_csv", "{\"savePath\": " + quoted(home_ / "h") + ", \"csvContent\": " +
                                                 json::dump(json::Json(content)) + "}");
    ASSERT_TRUE(csv) << csv.error();
    EXPECT_EQ(csv->text, quoted(home_ / "h.csv"));
    EXPECT_EQ(test_support::read_file(home_ / "h.csv"), content);

    const std::string html = "<!doctype html><meta charset=\"utf-8\"><title>报告</title>\n<p>a\r\nb</p>";
    const fs::path target = home_ / "new folder" / "report";  // no extension added, folder created
    auto written = h_.call("export_report_html", "{\"savePath\": " + quoted(target) + ", \"htmlContent\": " +
                                                     json::dump(json::Json(html)) + "}");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->text, quoted(target));
    EXPECT_EQ(test_support::read_file(target), html);
}

TEST_F(FileExports, HtmlPathIsTakenAsGivenRelativeToTheWorkingFolder) {
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is set back before the first assertion,
    // because a failing ASSERT leaves the test at once and would strand later tests in a folder
    // that is about to be deleted.
    fs::current_path(home_.path());
    auto answer = h_.call("export_report_html", R"({"savePath": " sub/r.html", "htmlContent": "<p>x</p>"})");
    fs::current_path(before);
    ASSERT_TRUE(answer) << answer.error();
    // The leading blank is part of the name: the HTML export trims nothing.
    EXPECT_EQ(answer->text, quoted(home_ / " sub" / "r.html"));
    EXPECT_EQ(test_support::read_file(home_ / " sub" / "r.html"), "<p>x</p>");
}

TEST_F(FileExports, AGeneratedNameThatIsTakenGetsANumberInsteadOfOverwriting) {
    std::vector<std::string> answers;
    // The clock stands still, so all three exports ask for the same name. The first gets it plain,
    // and the next two get _1 and _2.
    for (std::string content : {"first\n", "second\n", "third\n"}) {
        auto answer =
            h_.call("export_history_csv", "{\"csvContent\": " + json::dump(json::Json(content)) + "}");
        ASSERT_TRUE(answer) << answer.error();
        answers.push_back(answer->text);
    }
    EXPECT_EQ(answers, (std::vector<std::string>{quoted(downloads() / "pathlyra_history_1700000000.csv"),
                                                 quoted(downloads() / "pathlyra_history_1700000000_1.csv"),
                                                 quoted(downloads() / "pathlyra_history_1700000000_2.csv")}));
    EXPECT_EQ(test_support::read_file(downloads() / "pathlyra_history_1700000000.csv"), "first\n");
    EXPECT_EQ(test_support::read_file(downloads() / "pathlyra_history_1700000000_2.csv"), "third\n");
    // A generated name inside a folder the caller named is kept the same way.
    fs::create_directories(home_ / "chosen");
    // Occupies the name the export is going to generate, so the answer must be the _1 variant and
    // the earlier text must survive.
    test_support::write_file(home_ / "chosen" / "pathlyra_report_1700000000.json", "earlier");
    auto inside =
        h_.call("export_report_json", "{\"savePath\": " + quoted(home_ / "chosen") + ", \"payload\": 1}");
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->text, quoted(home_ / "chosen" / "pathlyra_report_1700000000_1.json"));
    EXPECT_EQ(test_support::read_file(home_ / "chosen" / "pathlyra_report_1700000000.json"), "earlier");
}

TEST_F(FileExports, ANamedFileIsReplacedAndNoTemporaryFileStays) {
    // The old text is longer than the new one, so writing over it without cutting the file would
    // leave a tail behind the "7".
    test_support::write_file(home_ / "named.json", "old content that is longer than the new one");
    auto answer =
        h_.call("export_report_json", "{\"savePath\": " + quoted(home_ / "named.json") + ", \"payload\": 7}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(test_support::read_file(home_ / "named.json"), "7");
    // The full listing also shows that no Downloads folder is created when the caller names the
    // file.
    EXPECT_EQ(names_in(home_.path()), std::vector<std::string>{"named.json"});
}

TEST_F(FileExports, FailuresAnswerTheirTextAndWriteNothing) {
    test_support::write_file(home_ / "plain", "x");
    struct Case {
        std::string command, args, answer_prefix;
    };
    // The HTML export needs a complete file name: an existing folder, a trailing slash or an empty
    // path is refused. The JSON export accepts an existing folder and generates a name inside it,
    // so the two must not share this check.
    const Case cases[] = {
        {"export_history_csv", "{}", "command export_history_csv missing required key csvContent"},
        {"export_history_csv", R"({"csvContent": 5})",
         "invalid args `csvContent` for command `export_history_csv`"},
        {"export_report_json", R"({"filenamePrefix": 3, "payload": 1})", "invalid args `filenamePrefix`"},
        // A file where a folder must be: the page is told in the staff's words, not the system's.
        {"export_report_json", R"({"savePath": ")" + (home_ / "plain/x").string() + R"(", "payload": 1})",
         "导出失败：保存路径中有一段不是文件夹，请重新选择保存位置"},
        {"export_report_html",
         R"({"savePath": ")" + (home_ / "plain/x.html").string() + R"(", "htmlContent": ""})",
         "导出失败：保存路径中有一段不是文件夹，请重新选择保存位置"},
        {"export_report_html", R"({"savePath": ")" + home_.path().string() + R"(", "htmlContent": ""})",
         "导出失败：保存路径是文件夹，请在其中填写文件名"},
        {"export_report_html", R"({"savePath": ")" + (home_ / "new/").string() + R"(", "htmlContent": ""})",
         "导出失败：保存路径是文件夹，请在其中填写文件名"},
        {"export_report_html", R"({"savePath": ")" + (home_ / "..").string() + R"(", "htmlContent": ""})",
         "导出失败：保存路径是文件夹，请在其中填写文件名"},
        {"export_report_html", R"({"savePath": "", "htmlContent": ""})",
         "导出失败：保存路径为空，请选择要保存的文件"},
        // The system would cut the name at the NUL and write a file other than the one answered.
        {"export_report_html",
         R"({"savePath": ")" + (home_ / "a").string() + R"(\u0000b", "htmlContent": ""})",
         "导出失败：保存路径含有空字符（NUL），请重新选择保存位置"},
        {"export_report_json", R"({"savePath": ")" + (home_ / "a").string() + R"(\u0000b", "payload": 1})",
         "导出失败：保存路径含有空字符（NUL），请重新选择保存位置"},
        {"export_history_csv", R"({"savePath": "\u0000", "csvContent": ""})",
         "导出失败：保存路径含有空字符（NUL），请重新选择保存位置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto answer = h_.call(c.command, c.args);
        // Stops here if the call succeeded, since there would be no error text to read below.
        ASSERT_FALSE(answer);
        // Only the beginning is compared, which leaves room for details after it.
        EXPECT_TRUE(answer.error().starts_with(c.answer_prefix)) << answer.error();
    }
    // Checked once after all cases: no target, no "new" folder, no Downloads and no temporary file
    // may have appeared beside "plain".
    EXPECT_EQ(names_in(home_.path()), std::vector<std::string>{"plain"});
}

// A temporary file left by an export whose process died is removed by the next export into that folder;
// one of a process that still runs (this one, or any other) is never touched, nor a name not of ours.
TEST_F(FileExports, ALaterExportRemovesTheTemporaryFilesOfWritersThatAreGone) {
    // A child that exits and is waited for yields a pid that was real and is now gone. Without the
    // wait it would remain as a zombie, and its pid would still count as existing.
    pid_t gone = ::fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test program.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".pathlyra-" + std::to_string(gone) + "-3.part";
    const std::string own = ".pathlyra-" + std::to_string(::getpid()) + "-999.part";
    // Each name fails one condition for removal: the first two belong to running processes (this
    // one and pid 1), the third has no number as its pid, and the last does not end in ".part".
    const std::vector<std::string> kept = {own, ".pathlyra-1-1.part", ".pathlyra-x-1.part",
                                           ".pathlyra-" + std::to_string(gone) + "-3.part.bak"};
    test_support::write_file(home_ / dead, "half");
    for (const auto& name : kept) test_support::write_file(home_ / name, "in use");
    // Carries the pid of the dead process and the right form, but is a folder, so the name alone
    // must not decide.
    const std::string folder = ".pathlyra-" + std::to_string(gone) + "-4.part";
    fs::create_directory(home_ / folder);

    // The clean-up has no command of its own; an ordinary export into the folder sets it off.
    ASSERT_TRUE(
        h_.call("export_report_json", "{\"savePath\": " + quoted(home_ / "r.json") + ", \"payload\": 1}"));
    auto names = names_in(home_.path());
    EXPECT_EQ(std::ranges::count(names, dead), 0);
    for (const auto& name : kept) EXPECT_EQ(std::ranges::count(names, name), 1) << name;
    EXPECT_EQ(std::ranges::count(names, folder), 1) << "only files are removed";
    EXPECT_EQ(std::ranges::count(names, "r.json"), 1);
}

}  // namespace
