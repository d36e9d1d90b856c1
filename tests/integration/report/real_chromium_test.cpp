// The PDF export with the real Chromium: a Chinese report printed, read back and rendered to an image,
// and once as an unprivileged user with the browser's sandbox on.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/child_process.hpp"
#include "report/pdf_export.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kChromium = "/usr/bin/chromium";
constexpr std::string_view kTitle = "网络诊断报告";

// PATHLYRA_FIXTURES_DIR has to be a string literal, as only adjacent literals join without an
// operator.
std::string typical_report() {
    return test_support::read_file(PATHLYRA_FIXTURES_DIR "/report/typical_report.html");
}

// A true result says only that the child ran; its exit code is a separate matter for the caller.
// The empty third field is where the sandbox test passes environment variables.
Result<platform::ChildOutcome> run(std::string program, std::vector<std::string> arguments) {
    return platform::run_child({std::move(program), std::move(arguments), {}, 60000ms});
}

TEST(RealChromium, PrintsTheChineseReportThatPopplerReadsAndRenders) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium << " on this machine";
    test_support::TempDir dir;
    report::PdfExportSettings settings;
    // URL characters and Chinese in the work folder's path must reach the browser as one path.
    settings.temp_root = dir / "tmp #1?x=%41 临时";
    // The save path comes without an extension and the answer must name the file with one: "诊断 报告"
    // in, "诊断 报告.pdf" out.
    auto answer = report::export_report_pdf(settings, (dir / "诊断 报告").string(), typical_report());
    ASSERT_TRUE(answer) << answer.error();
    const fs::path pdf = dir / "诊断 报告.pdf";
    EXPECT_EQ(*answer, pdf.string());
    EXPECT_TRUE(test_support::read_file(pdf).starts_with("%PDF-"));
    // fs::is_empty throws on a missing path, so this also needs temp_root itself to exist. The
    // test never creates it: the export must, and must then remove only what it put inside.
    EXPECT_TRUE(fs::is_empty(settings.temp_root)) << "the work folder stayed";

    // The final "-" sends the text to standard output, and UTF-8 makes it comparable byte for byte
    // with kTitle.
    auto text = run("pdftotext", {"-enc", "UTF-8", pdf.string(), "-"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->standard_output.find(kTitle), std::string::npos) << text->standard_output;

    // Kept in the build folder for a person to look at.
    const fs::path image = fs::path(PATHLYRA_BINARY_DIR) / "report_pdf_page1";
    // With -singlefile, pdftoppm adds ".png" but no page number to the name it is given, which is
    // why the check below appends just that.
    auto rendered = run(
        "pdftoppm", {"-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf.string(), image.string()});
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(rendered->exit_code, 0) << rendered->standard_error;
    EXPECT_TRUE(test_support::read_file(image.string() + ".png").starts_with("\x89PNG"));
    std::printf("page 1 of the printed report: %s.png\n", image.c_str());
}

// A report that holds a local file in a frame, a remote image and a script prints its own text only: the
// file's text and the script's output stay out of the PDF, and the image's server is never asked.
TEST(RealChromium, PrintsOnlyThePageItselfNoFileNoScriptNoFetch) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium << " on this machine";
    test_support::TempDir dir;
    // Each way out of the page has its own marker word (file, script, server), so a failed check
    // tells which one leaked.
    test_support::write_file(dir / "local.txt", "LOCALFILETEXT");
    // Atomic because the handler runs on the server's threads while the test reads the count, and
    // declared before the server so that it outlives the handler that refers to it.
    std::atomic<int> asked{0};
    test_support::LoopbackServer<> recorder;
    recorder.server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        response.set_content("FETCHEDTEXT", "text/plain");
    });
    recorder.start();
    // Only the file frame, the loopback addresses and the script are probes. The inline style and
    // the data: image need no request, so they cannot disturb the count.
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>p{color:#1a7f37}</style></head><body>"
        "<p>REPORTBODY</p>"
        "<iframe src=\"file://" +
        (dir / "local.txt").string() +
        "\"></iframe>"
        "<iframe src=\"" +
        recorder.url("/frame") +
        "\"></iframe>"
        "<img src=\"" +
        recorder.url("/pixel.png") +
        "\">"
        "<link rel=\"stylesheet\" href=\"" +
        recorder.url("/style.css") +
        "\">"
        "<script>document.body.insertAdjacentText('beforeend', 'SCRIPTRAN');"
        "fetch('" +
        recorder.url("/script") +
        "');</script>"
        "<img src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/%3E\">"
        "</body></html>";
    report::PdfExportSettings settings;
    settings.temp_root = dir / "tmp";
    // This path already ends in .pdf and is read back unchanged below, so the export must not add
    // a second extension.
    auto answer = report::export_report_pdf(settings, (dir / "hostile.pdf").string(), html);
    ASSERT_TRUE(answer) << answer.error();

    auto text = run("pdftotext", {"-enc", "UTF-8", (dir / "hostile.pdf").string(), "-"});
    ASSERT_TRUE(text) << text.error();
    // Checked before the absences, since a blank page would pass all of those.
    EXPECT_NE(text->standard_output.find("REPORTBODY"), std::string::npos) << text->standard_output;
    for (std::string_view leaked : {"LOCALFILETEXT", "SCRIPTRAN", "FETCHEDTEXT"})
        EXPECT_EQ(text->standard_output.find(leaked), std::string::npos) << leaked << " was printed";
    // Catches what the text cannot show, such as a request for the image or the style sheet whose
    // answer is never printed.
    EXPECT_EQ(asked.load(), 0) << "the printing browser fetched from the network";
}

// A page that tries to lead the printer elsewhere (a refresh, however written, a frame's own document, a link
// that preconnects or prerenders) prints itself: not the local file it names, not an error page, and the
// loopback server it names is never asked.
TEST(RealChromium, APageThatLeadsElsewherePrintsItselfAndReachesNothing) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium << " on this machine";
    const std::string passwd = test_support::read_file("/etc/passwd");
    // At most 20 characters of the first line: "root:x:0:0:root:/root:/bin/bash" gives
    // "root:x:0:0:root:/roo". Without a newline, find returns npos and the minimum is still 20.
    const std::string passwd_line = passwd.substr(0, std::min(passwd.find('\n'), std::size_t{20}));
    // An empty needle is found at position 0 of any text, so every case would report the file as
    // printed.
    ASSERT_FALSE(passwd_line.empty());
    std::atomic<int> asked{0};
    test_support::LoopbackServer<> recorder;
    auto record = [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        response.set_content("<p>LOOPBACKTEXT</p>", "text/html");
    };
    recorder.server.Get(".*", record);
    recorder.server.Post(".*", record);
    recorder.start();
    const std::string loopback = recorder.url("/fetched");

    struct Case {
        std::string what, html;
    };
    // The entity &#x66; is "f", so the parser sees "refresh" where a plain search of the source
    // does not. In the srcdoc case, &lt; and &gt; become a real meta tag only inside the frame's
    // document.
    const Case cases[] = {
        {"refresh to a local file",
         R"(<!DOCTYPE html><html><head><meta http-equiv="refresh" content="0;url=file:///etc/passwd">)"
         R"(</head><body><p>REPORTBODY</p></body></html>)"},
        {"refresh to loopback", R"(<html><head><meta http-equiv="refresh" content="0; url=)" + loopback +
                                    R"("></head><body><p>REPORTBODY</p></body></html>)"},
        {"refresh spelled with an entity and capitals",
         R"(<p>REPORTBODY</p><META HTTP-EQUIV="re&#x66;resh" CONTENT="0;URL='file:///etc/passwd'">)"},
        {"refresh inside a frame's own document",
         R"(<p>REPORTBODY</p><iframe style="width:600px;height:400px" )"
         R"(srcdoc="&lt;meta http-equiv=refresh content='0;url=file:///etc/passwd'&gt;"></iframe>)"},
        {"a frameset over the page",
         R"(<html><frameset cols="100%"><frame src="file:///etc/passwd"></frameset><p>REPORTBODY</p></html>)"},
        {"links that connect ahead",
         R"(<link rel="preconnect" href=")" + loopback + R"("><link rel="prerender" href=")" + loopback +
             R"("><link rel="prefetch" href=")" + loopback + R"("><link rel="dns-prefetch" href=")" +
             loopback + R"("><p>REPORTBODY</p><object data=")" + loopback + R"("></object><embed src=")" +
             loopback + R"(">)"},
    };
    test_support::TempDir dir;
    report::PdfExportSettings settings;
    settings.temp_root = dir / "tmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one save path, so from the second on the export has to replace an
        // existing file.
        const fs::path pdf = dir / "hostile.pdf";
        auto answer = report::export_report_pdf(settings, pdf.string(), c.html);
        ASSERT_TRUE(answer) << answer.error();
        auto text = run("pdftotext", {"-enc", "UTF-8", pdf.string(), "-"});
        ASSERT_TRUE(text) << text.error();
        EXPECT_NE(text->standard_output.find("REPORTBODY"), std::string::npos) << text->standard_output;
        EXPECT_EQ(text->standard_output.find(passwd_line), std::string::npos) << "the local file was printed";
        EXPECT_EQ(text->standard_output.find("LOOPBACKTEXT"), std::string::npos) << text->standard_output;
        // The count is never reset: after one case reaches the server, the later ones fail here
        // too, so the first trace names the culprit.
        EXPECT_EQ(asked.load(), 0) << "the printing browser reached the loopback server";
    }
}

// Root prepares a home folder for nobody, then setpriv drops to that user and starts the probe
// program, which exports through a wrapper script. The arguments the wrapper noted show whether
// the sandbox was left on.
TEST(RealChromium, AnUnprivilegedUserPrintsWithTheSandboxOn) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium << " on this machine";
    if (::geteuid() != 0)
        GTEST_SKIP() << "not running as root: the real Chromium run of this program already kept its sandbox";
    // The record is static storage owned by the C library: it is not freed, and another getpwnam
    // call may overwrite it.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to run the sandboxed browser as";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to change to an unprivileged user";

    test_support::TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "tmp");
    test_support::write_file(home / "report.html", typical_report());
    // The browser, seen through a wrapper that notes the arguments it was given.
    test_support::write_script(home / "browser", "printf '%s\\n' \"$@\" > \"$HOME/args\"\nexec " +
                                                     std::string(kChromium) + " \"$@\"\n");
    // Has to follow the last file written above, or that file would stay root's. The iterator does
    // not yield its starting folder, hence the separate chown after the loop.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        (void)::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    (void)::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid);

    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    // The "--" ends setpriv's own options; the probe and its three arguments follow. HOME is also
    // where the wrapper writes its notes, and TMPDIR is the folder that must be empty at the end.
    platform::ChildCommand probe{
        "/usr/bin/setpriv",
        {"--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--", PATHLYRA_PDF_PROBE,
         (home / "browser").string(), (home / "report.html").string(), (home / "out.pdf").string()},
        {{"HOME", home.string()},
         {"TMPDIR", (home / "tmp").string()},
         {"XDG_CONFIG_HOME", (home / ".config").string()},
         {"XDG_CACHE_HOME", (home / ".cache").string()}},
        90000ms};
    auto outcome = platform::run_child(probe);
    ASSERT_TRUE(outcome) << outcome.error();
    // Both streams are needed, because the probe prints the export's error on standard output.
    const std::string said = outcome->standard_output + outcome->standard_error;
    // Only a failure that mentions the sandbox skips; any other nonzero exit fails at the next
    // assertion.
    if (outcome->exit_code != 0 && said.find("sandbox") != std::string::npos)
        GTEST_SKIP() << "this machine gives an unprivileged user no usable browser sandbox: " << said;
    ASSERT_EQ(outcome->exit_code, 0) << said;
    // One argument per line, as printf repeats its format for each. The wrapper truncates the file
    // at every start, so it describes the last one.
    const std::string args = test_support::read_file(home / "args");
    EXPECT_EQ(args.find("--no-sandbox"), std::string::npos) << args;
    // Proves that the notes hold the browser's arguments; an empty file would satisfy the check
    // above.
    EXPECT_NE(args.find("--headless=new"), std::string::npos) << args;
    EXPECT_TRUE(test_support::read_file(home / "out.pdf").starts_with("%PDF-"));
    EXPECT_TRUE(fs::is_empty(home / "tmp")) << "the work folder stayed";
}

}  // namespace
