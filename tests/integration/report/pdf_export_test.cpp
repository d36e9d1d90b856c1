// The PDF export against stand-in browsers: what it hands the browser, where the PDF goes, and every way
// the browser can fail, with the work folder gone after each.
#include "report/pdf_export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "report/install.hpp"
#include "support/command_harness.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::report;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The export takes its time from here, which lets work_folder() foretell the folder's name. It
// also means that exports under one temp root ask for the same name, so a second one succeeds only
// if the first removed its folder.
constexpr std::int64_t kNowNs = 1'700'000'000'123'456'789;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Turns each %XX into one byte, so "%41" gives "A" and a Chinese character comes back from its
// UTF-8 bytes one at a time. A '%' with fewer than two characters after it is copied as it stands;
// one followed by a non-hex character such as "%zz" makes std::stoi throw.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Sets up an export whose browser is a shell script. A test writes the script with browser(),
// changes settings_ where it needs to, runs export_to(), then reads what the script left under
// seen() and checks that temp_root_entries() is empty. The notes live outside the work folder
// because the export deletes that folder.
class PdfExport : public ::testing::Test {
  protected:
    PdfExport() {
        // temp_root_entries() iterates this folder and would throw if it were missing, as it could
        // be after an export that is refused early.
        fs::create_directories(temp_root());
        // The first candidate is missing: the first one that exists is used.
        settings_.browser_candidates = {dir_ / "no-such-browser", dir_ / "browser"};
        settings_.temp_root = temp_root();
        // Reads as_root_ at the time of the call, so a test can switch it between exports without
        // touching the settings again.
        settings_.running_as_root = [this] { return as_root_; };
        settings_.browser_time_limit = 10s;
        // About 25 ms of waiting in all, which keeps the cases that never produce a PDF short.
        settings_.pdf_wait = FileWait{.checks = 25, .interval = 1ms};
        settings_.now_ns = [] { return kNowNs; };
    }

    fs::path temp_root() const { return dir_ / "tmp"; }
    // Built from this process's id and the fixed clock, which works because the export runs inside
    // the test process. It is always under the fixture's own temp root, so a test that changes
    // settings_.temp_root may take only the file name from it.
    fs::path work_folder() const {
        return temp_root() /
               ("pathlyra_pdf_export_" + std::to_string(::getpid()) + "_" + std::to_string(kNowNs));
    }
    fs::path seen(const std::string& name) const { return dir_ / "seen" / name; }

    // A stand-in browser: it notes its arguments, its work folder's mode and the HTML it was given, then
    // runs `behaviour` with $out set to the PDF it was asked for.
    void browser(const std::string& behaviour) {
        fs::create_directories(dir_ / "seen");
        // The work folder is found as the parent of the browser profile folder. The arguments are
        // noted before anything else, so a missing "args" file shows that the browser never ran.
        // `behaviour` comes last, so its exit status is the one the export sees.
        test_support::write_script(dir_ / "browser", "seen='" + (dir_ / "seen").string() + "'\n" + R"(
for a; do printf '%s\n' "$a"; done > "$seen/args"
for a; do
  case $a in
    --print-to-pdf=*) out=${a#--print-to-pdf=} ;;
    --user-data-dir=*) work=$(dirname "${a#--user-data-dir=}") ;;
  esac
done
stat -c %a "$work" > "$seen/mode"
cp "$work/report.html" "$seen/html"
)" + behaviour + "\n");
    }

    Result<std::string> export_to(const fs::path& target, std::string_view html = "<h1>报告</h1>") {
        return export_report_pdf(settings_, target.string(), html);
    }

    std::vector<std::string> temp_root_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_root()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test_support::TempDir dir_;
    PdfExportSettings settings_;
    bool as_root_ = false;
};

TEST_F(PdfExport, PrintsInAPrivateWorkFolderAndAnswersTheTargetWithItsExtension) {
    // printf turns "%%" into a single '%', so the file begins with "%PDF-1.4".
    browser("printf '%%PDF-1.4 fake' > \"$out\"");
    const fs::path target = dir_ / "new folder" / "report";  // missing folder, no extension
    auto answer = export_to(target, "<title>网络诊断报告</title>");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (dir_ / "new folder" / "report.pdf").string());
    EXPECT_EQ(test_support::read_file(dir_ / "new folder" / "report.pdf"), "%PDF-1.4 fake");

    const fs::path work = work_folder();
    EXPECT_EQ(lines_of(test_support::read_file(seen("args"))),
              browser_arguments(work / "browser-profile", work / "report.pdf", file_url(work / "report.html"),
                                false));
    // Mode 700 keeps other users out of the folder while the report lies in it.
    EXPECT_EQ(test_support::read_file(seen("mode")), "700\n");
    // The export puts the charset and a content policy in front of the report's own HTML. With
    // default-src 'none' the page can load nothing from the network and run no script; inline
    // styles and data: images still work.
    EXPECT_EQ(test_support::read_file(seen("html")),
              "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
              "'none'; style-src 'unsafe-inline'; img-src data:\"><title>网络诊断报告</title>");
    EXPECT_TRUE(temp_root_entries().empty());
    // One entry means the PDF alone: no partial file stays beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "new folder"), fs::directory_iterator()), 1);
}

TEST_F(PdfExport, AsRootTheBrowserIsToldToRunWithoutItsSandbox) {
    browser("printf '%%PDF-' > \"$out\"");
    // Each export overwrites the noted arguments, so the second round sees its own list and not
    // the one with the flag.
    for (bool root : {true, false}) {
        as_root_ = root;
        ASSERT_TRUE(export_to(dir_ / "r.pdf"));
        auto args = lines_of(test_support::read_file(seen("args")));
        EXPECT_EQ(std::ranges::count(args, "--no-sandbox"), root ? 1 : 0) << "as root: " << root;
    }
}

TEST_F(PdfExport, TheFileUrlLeadsToTheHtmlEvenThroughAWorkPathWithUrlCharacters) {
    // Unescaped, '#' would start a fragment, '?' a query, and "%41" would be read as "A", so the
    // browser would open some other path. This root does not exist yet; the export has to create
    // it.
    settings_.temp_root = dir_ / "tmp #1?a=%41 报告";
    browser("printf '%%PDF-' > \"$out\"");
    ASSERT_TRUE(export_to(dir_ / "r.pdf"));
    const std::string url = lines_of(test_support::read_file(seen("args"))).back();
    const fs::path work = settings_.temp_root / work_folder().filename();
    EXPECT_EQ(url.find_first_of(" #?"), std::string::npos) << url;
    // Decoding must bring back the literal "%41", which holds only if the '%' itself was escaped
    // as "%25". Left bare, it would decode to "A" and the paths would differ.
    EXPECT_EQ(percent_decoded(url), "file://" + (work / "report.html").string());
}

TEST_F(PdfExport, EveryBrowserFailureAnswersItsTextKeepsTheOldTargetAndRemovesTheWorkFolder) {
    // A console line of the kind Chromium prints to standard error even when nothing is wrong with
    // the page; it must not be reported as the reason.
    const std::string bus_noise =
        "echo '[9:9:1217/082550.1:ERROR:dbus/bus.cc:405] Failed to connect to the bus' >&2\n";
    struct Case {
        std::string name, behaviour, answer;
    };
    // A failing exit or a signal answers with the trimmed standard error: "  cannot print" and its
    // blank lines become "cannot print", and the "out" on standard output is ignored. Exit 0
    // without a PDF, or with an empty one, says that no file was produced and adds the browser's
    // reason if one is left once the bus lines and the bracketed log prefix are gone. Standard
    // output supplies that reason when standard error holds only noise.
    const Case cases[] = {
        {"exit code with standard error", "echo out; printf '  cannot print\\n\\n' >&2; exit 3",
         "PDF 生成失败：cannot print"},
        {"exit code without output", "exit 1", "PDF 生成失败："},
        {"killed by a signal", "echo 'going' >&2; kill -9 $$", "PDF 生成失败：going"},
        {"exit 0 without a file or output", "exit 0", "PDF 生成失败：未生成输出文件"},
        {"exit 0 with an empty file", ": > \"$out\"", "PDF 生成失败：未生成输出文件"},
        {"exit 0, the reason among console noise",
         bus_noise +
             "echo "
             "'[9:9:1217/082554.8:ERROR:components/headless/command_handler/headless_command_handler.cc:403] "
             "Page load failed: net::ERR_FILE_NOT_FOUND' >&2\n" +
             bus_noise + bus_noise,
         "PDF 生成失败：未生成输出文件（浏览器：Page load failed: net::ERR_FILE_NOT_FOUND）"},
        {"exit 0, only standard output says why", bus_noise + "echo 'no printer'",
         "PDF 生成失败：未生成输出文件（浏览器：no printer）"},
    };
    const fs::path target = dir_ / "kept" / "report.pdf";
    fs::create_directories(target.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so the check below shows that this failure left the old PDF
        // alone.
        test_support::write_file(target, "earlier export");
        browser(c.behaviour);
        auto answer = export_to(target);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.answer);
        EXPECT_EQ(test_support::read_file(target), "earlier export");
        EXPECT_TRUE(temp_root_entries().empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
    }
}

TEST_F(PdfExport, ABrowserThatHangsIsKilledWithItsGroupAtTheLimit) {
    // The stand-in notes the child it leaves running in one write: the note is whole or empty. A limit that
    // struck before the stand-in got that far (a busy machine) shows nothing of the group, so that export
    // is made again with twice the limit.
    browser("sleep 300 & echo $! > \"$seen/grandchild\"; sleep 300");
    std::string noted;
    // Tries 300, 600, 1200, 2400 and 4800 ms, so at most five exports, and stops at the first
    // whose note ends in a newline.
    for (auto limit = 300ms; limit <= 4800ms && !noted.ends_with('\n'); limit *= 2) {
        SCOPED_TRACE("limit " + std::to_string(limit.count()) + " ms");
        // A note left from an earlier round must not pass for this one's.
        fs::remove(seen("grandchild"));
        settings_.browser_time_limit = limit;
        auto started = std::chrono::steady_clock::now();
        auto answer = export_to(dir_ / "r.pdf");
        // Far below the stand-in's own five minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "PDF 生成失败：浏览器运行超时，已终止");
        EXPECT_TRUE(temp_root_entries().empty());
        EXPECT_FALSE(fs::exists(dir_ / "r.pdf"));
        noted = test_support::read_file(seen("grandchild"));
    }
    ASSERT_TRUE(noted.ends_with('\n')) << "the stand-in never got to start its child: '" << noted << "'";
    // The newline proves the process id is complete; std::stoi stops at it.
    const pid_t grandchild = std::stoi(noted);
    // A killed process can stay visible for a moment, so its end is polled for and not expected at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (test_support::process_alive(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(test_support::process_alive(grandchild))
        << "the browser's child " << grandchild << " outlived the limit";
}

TEST_F(PdfExport, APdfWrittenLateByWhatTheBrowserLeftRunningIsWaitedFor) {
    // Up to 60 s of checks against a PDF that comes after 0.3 s; the fixture's 25 ms would give up
    // first.
    settings_.pdf_wait = FileWait{.checks = 3000, .interval = 20ms};
    // The subshell sends its output to /dev/null, so it holds none of the browser's streams open.
    // The script itself exits with 0 before the PDF exists, so only waiting for the file can make
    // this export succeed.
    browser("(sleep 0.3; printf '%%PDF-late' > \"$out\") >/dev/null 2>&1 &\nexit 0");
    auto answer = export_to(dir_ / "late.pdf");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(test_support::read_file(dir_ / "late.pdf"), "%PDF-late");
}

TEST_F(PdfExport, WithoutABrowserTheInstallHintAndNoWorkFolder) {
    settings_.browser_candidates = {dir_ / "no-such-browser"};
    auto answer = export_to(dir_ / "r.pdf");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "未找到 Microsoft Edge 或 Google Chrome，无法导出 PDF。请安装任一浏览器后重试。");
    EXPECT_TRUE(temp_root_entries().empty());
}

TEST_F(PdfExport, ABrowserThatCannotStartIsNamed) {
    // The browser is chosen by its existence, so this file is picked and the failure comes from
    // starting it. export_failure_text knows the message by its opening words.
    test_support::write_file(dir_ / "browser", "not a program");  // present, not executable
    auto answer = export_to(dir_ / "r.pdf");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("failed to run headless browser: ")) << answer.error();
    EXPECT_TRUE(temp_root_entries().empty());
}

TEST_F(PdfExport, AWorkFolderNameThatIsTakenIsNeverUsedNorRemoved) {
    browser("printf '%%PDF-' > \"$out\"");
    fs::create_directories(dir_ / "elsewhere");
    test_support::write_file(dir_ / "elsewhere" / "keep", "k");
    // The link is the harder case: an export that followed it would work inside "elsewhere" and
    // might delete what is kept there.
    for (bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "a link" : "a folder");
        if (as_link)
            fs::create_directory_symlink(dir_ / "elsewhere", work_folder());
        else
            fs::create_directory(work_folder());
        auto answer = export_to(dir_ / "r.pdf");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "failed to create temp export directory: File exists");
        EXPECT_TRUE(fs::exists(work_folder()));
        EXPECT_FALSE(fs::exists(seen("args"))) << "the browser ran";
        // fs::remove deletes the link itself, not what it points to. It throws on a folder that is
        // not empty, so it also shows that nothing was put into the plain one.
        fs::remove(work_folder());
    }
    EXPECT_EQ(test_support::read_file(dir_ / "elsewhere" / "keep"), "k");
    EXPECT_FALSE(fs::exists(dir_ / "r.pdf"));
}

// A path that cannot name the PDF is refused before a work folder exists or the browser starts.
TEST_F(PdfExport, UnusablePathsAreRefusedBeforeTheBrowserStarts) {
    browser("printf '%%PDF-' > \"$out\"");
    fs::create_directories(dir_ / "reports");
    fs::create_directories(dir_ / "named.pdf");
    const std::string folder = "导出失败：保存路径是文件夹，请在其中填写文件名";
    // The NUL is joined on as its own string because a literal would end at it. System calls would
    // cut that path to "a", hence the check below that no "a" appeared. A trailing slash means a
    // folder even where none exists, as with "not-yet".
    const std::pair<std::string, std::string> cases[] = {
        {"", "导出失败：保存路径为空，请选择要保存的文件"},
        {(dir_ / "a").string() + std::string(1, '\0') + "b.pdf",
         "导出失败：保存路径含有空字符（NUL），请重新选择保存位置"},
        {(dir_ / "reports").string(), folder},
        {(dir_ / "reports").string() + "/", folder},
        {(dir_ / "not-yet").string() + "/", folder},
        {(dir_ / "reports" / ".").string(), folder},
        {(dir_ / "named").string(), folder},  // gains ".pdf" and names a folder
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        auto answer = export_report_pdf(settings_, path, "<p>x</p>");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), error);
    }
    EXPECT_FALSE(fs::exists(seen("args")));
    EXPECT_TRUE(temp_root_entries().empty());
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "not-yet"));
}

TEST_F(PdfExport, TheCommandTakesItsArgumentsBeforeAnythingIsCreated) {
    browser("printf '%%PDF-' > \"$out\"");
    test_support::CommandHarness h;
    ReportSettings settings;
    // The copied settings still call back into this fixture for as_root_, so the fixture must
    // outlive the harness, as it does here.
    settings.pdf = settings_;
    install(h.registry, std::move(settings));
    auto missing = h.call("export_report_pdf", R"({"savePath": "/nowhere/r.pdf"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "command export_report_pdf missing required key htmlContent");
    EXPECT_TRUE(temp_root_entries().empty());
    EXPECT_FALSE(fs::exists(seen("args")));

    // The answer is the path as a JSON string, quotes included, and with the extension added: "c"
    // comes back as "c.pdf".
    auto answer =
        h.call("export_report_pdf", "{\"savePath\": " + json::dump(json::Json((dir_ / "c").string())) +
                                        ", \"htmlContent\": \"<p>x</p>\"}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, json::dump(json::Json((dir_ / "c.pdf").string())));
}

}  // namespace
