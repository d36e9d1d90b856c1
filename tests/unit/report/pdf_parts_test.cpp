// The pieces of the PDF export that need no browser: its command line, the file URL, the reason picked
// from the browser's output and the bounded wait for a file.
#include <gtest/gtest.h>

#include "report/pdf_export.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::report;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BrowserArguments, PartsInOrderAndNoSandboxOnlyAsRoot) {
    // The rule "MAP * ~NOTFOUND" makes every host name fail to resolve, and the proxy is switched
    // off too, so the page cannot fetch by name or through a proxy while it is printed.
    const std::vector<std::string> common{"--headless=new",
                                          "--disable-gpu",
                                          "--disable-extensions",
                                          "--disable-background-networking",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--no-pdf-header-footer",
                                          "--run-all-compositor-stages-before-draw",
                                          "--virtual-time-budget=1500",
                                          "--host-resolver-rules=MAP * ~NOTFOUND",
                                          "--no-proxy-server"};
    // The blanks in the paths stay unquoted because each string is one whole argument and no shell
    // splits it. Only the URL needs them as %20.
    const std::vector<std::string> tail{"--user-data-dir=/t/w x/browser-profile",
                                        "--print-to-pdf=/t/w x/report.pdf", "file:///t/w%20x/report.html"};
    for (bool root : {false, true}) {
        std::vector<std::string> expected = common;
        // Chromium refuses to start as root with its sandbox on, so the switch is added for that
        // user and for no other.
        if (root) expected.push_back("--no-sandbox");
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(browser_arguments("/t/w x/browser-profile", "/t/w x/report.pdf",
                                    "file:///t/w%20x/report.html", root),
                  expected)
            << "as root: " << root;
    }
}

// The encoding and the policy go ahead of everything the document holds, yet after a doctype, which must
// stay first.
TEST(PrintableDocument, PolicyStandsBeforeAllContentAfterALeadingDoctype) {
    // The policy forbids every source except inline styles and images held in data: URLs, so
    // scripts in the document do not run.
    const std::string meta =
        "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:\">";
    // Blanks and a byte-order mark may precede the doctype. One that follows other content, or is
    // never closed by ">", does not count as leading, and the tags then go to the very front.
    const std::pair<std::string, std::string> cases[] = {
        {"<!DOCTYPE html><html><head><title>t</title>",
         "<!DOCTYPE html>" + meta + "<html><head><title>t</title>"},
        {"\n <!doctype html>\n<html>", "\n <!doctype html>" + meta + "\n<html>"},
        {"\xEF\xBB\xBF<!DOCTYPE html><p>", "\xEF\xBB\xBF<!DOCTYPE html>" + meta + "<p>"},
        {"<html><head><script>x()</script>", meta + "<html><head><script>x()</script>"},
        {"<script>x()</script><!DOCTYPE html>", meta + "<script>x()</script><!DOCTYPE html>"},
        {"<!DOCTYPE html", meta + "<!DOCTYPE html"},
        {"", meta},
    };
    for (const auto& [html, printed] : cases) EXPECT_EQ(printable_document(html), printed) << html;
}

// Whatever could lead the printer elsewhere reaches it as an unknown element: however it is spelled, and
// also where a parser would not make a tag of it (renaming text there is harmless).
TEST(PrintableDocument, ElementsThatLeadElsewhereAreRenamed) {
    // The name gets "x-" right after "<" or "</" and keeps its letter case, so "</FRAMESET>"
    // becomes "</x-FRAMESET>". Text written with &lt; is left alone, since it never starts a tag,
    // and so is "< meta>", where the blank keeps a parser from seeing one.
    const std::pair<std::string, std::string> cases[] = {
        {R"(<meta http-equiv="refresh" content="0;url=file:///etc/passwd">)",
         R"(<x-meta http-equiv="refresh" content="0;url=file:///etc/passwd">)"},
        {R"(<META HTTP-EQUIV="re&#x66;resh" content=0>)", R"(<x-META HTTP-EQUIV="re&#x66;resh" content=0>)"},
        {"<MeTa\tcharset=gbk/>", "<x-MeTa\tcharset=gbk/>"},
        {R"(<iframe srcdoc="&lt;meta http-equiv=refresh&gt;"></iframe>)",
         R"(<x-iframe srcdoc="&lt;meta http-equiv=refresh&gt;"></x-iframe>)"},
        {"<frameset><frame src=x></FRAMESET>", "<x-frameset><x-frame src=x></x-FRAMESET>"},
        {"<object data=x></object><embed src=y><portal src=z><fencedframe>",
         "<x-object data=x></x-object><x-embed src=y><x-portal src=z><x-fencedframe>"},
        {R"(<link rel=preconnect href="http://127.0.0.1/"><base href="file:///">)",
         R"(<x-link rel=preconnect href="http://127.0.0.1/"><x-base href="file:///">)"},
        {"<!-- <meta> --><script>'<link'</script>", "<!-- <x-meta> --><script>'<x-link'</script>"},
        // Kept: what only looks alike, and the text of the page.
        {"<p>a &lt;meta b</p><img src=data:,x><table><tbody>< meta>",
         "<p>a &lt;meta b</p><img src=data:,x><table><tbody>< meta>"},
        {"<", "<"},
        {"</", "</"},
    };
    const std::string head =
        "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:\">";
    // The inserted meta tags keep their names in the expected text, so renaming must touch the
    // document alone; a renamed policy tag would have no effect.
    for (const auto& [html, printed] : cases) EXPECT_EQ(printable_document(html), head + printed) << html;
    // A doctype that swallows a tag ends where the parser ends it, at the first ">".
    EXPECT_EQ(printable_document("<!DOCTYPE html<meta http-equiv=refresh><p>"),
              "<!DOCTYPE html<x-meta http-equiv=refresh>" + head + "<p>");
}

TEST(FileUrl, PercentEncodesAllButUnreservedCharactersAndSlashes) {
    struct Case {
        std::string_view path, url;
    };
    // Encoding works byte by byte: "报" becomes %E6%8A%A5. A percent sign is encoded as well, so
    // "%41" turns into "%2541" and is not read back as "A".
    const Case cases[] = {
        {"/tmp/report.html", "file:///tmp/report.html"},
        {"/tmp/a b/r.html", "file:///tmp/a%20b/r.html"},
        {"/tmp/#1?x=%41&y/r.html", "file:///tmp/%231%3Fx%3D%2541%26y/r.html"},
        {"/tmp/报告/r.html", "file:///tmp/%E6%8A%A5%E5%91%8A/r.html"},
        {"/tmp/a-b_c.d~e/r.html", "file:///tmp/a-b_c.d~e/r.html"},
        {"/tmp/\\;'\"/r.html", "file:///tmp/%5C%3B%27%22/r.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_url(fs::path(std::string(c.path))), c.url) << c.path;
}

TEST(LastRelevantLine, SkipsTheBusNoiseAndLowLevelsAndStripsTheLogPrefix) {
    // This line has level ERROR, so a filter by level alone would keep it; it has to be recognised
    // by its source or text.
    const std::string bus =
        "[20799:20877:1217/082550.115209:ERROR:dbus/bus.cc:405] Failed to connect to the bus: no socket\n";
    const std::string load_failed =
        "[21122:21122:1217/082554.817364:ERROR:components/headless/command_handler/"
        "headless_command_handler.cc:403] "
        "Page load failed: net::ERR_FILE_NOT_FOUND\n";
    const std::string warning = "[1:2:1217/0.1:WARNING:gpu/init.cc:9] GPU fallback\n";
    struct Case {
        std::string name, standard_error, standard_output, expected;
    };
    // The last line that remains after filtering wins, without its log prefix. Standard output is
    // consulted only when standard error leaves nothing, and if both are empty the reason is
    // empty. Brackets alone do not make a prefix, so "[note] no page" stays whole.
    const Case cases[] = {
        {"reason among bus noise", bus + load_failed + bus + warning + "\n", "",
         "Page load failed: net::ERR_FILE_NOT_FOUND"},
        {"older prefix form", "[0101/000000.000:FATAL:main.cc(12)] cannot open display\n", "",
         "cannot open display"},
        {"plain line", "/usr/bin/chromium: 9: odd\n" + bus, "", "/usr/bin/chromium: 9: odd"},
        {"only noise: standard output", bus + warning, "printed to nowhere\r\n\n", "printed to nowhere"},
        {"nothing at all", bus, "  \n", ""},
        {"bracketed plain text", "[note] no page\n", "", "[note] no page"},
        {"invalid bytes replaced", "bad \xff byte", "", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(last_relevant_line(c.standard_error, c.standard_output), c.expected) << c.name;
}

TEST(LastRelevantLine, ALongLineIsCutAtACharacterBoundary) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += "报";  // 600 bytes
    std::string reason = last_relevant_line(line + "\n", "");
    // The first 300 bytes are 100 whole characters of three bytes each; the ellipsis comes on top
    // of them.
    EXPECT_EQ(reason, line.substr(0, 300) + "…");
}

TEST(WaitForNonemptyFile, ChecksTheGivenTimesAndNeverSleepsAfterTheLast) {
    test_support::TempDir dir;
    std::vector<std::chrono::milliseconds> slept;
    // The replaced sleep only records the pause, so the test takes no real time. The other
    // settings keep their defaults.
    FileWait wait{.sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); }};
    EXPECT_FALSE(wait_for_nonempty_file(dir / "never.pdf", wait, [] { return true; }));
    // 24 pauses of 200 ms make 4.8 seconds in all and lie between 25 checks.
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>(24, 200ms));
}

TEST(WaitForNonemptyFile, AnEmptyFileIsNotEnoughAndAFileThatFillsEndsTheWait) {
    test_support::TempDir dir;
    const fs::path pdf = test_support::write_file(dir / "r.pdf", "");
    int sleeps = 0;
    // The file fills during the second pause. The first two checks find it empty and the third
    // finds its bytes, hence two sleeps.
    FileWait wait{.sleep = [&](std::chrono::milliseconds) {
        if (++sleeps == 2) test_support::write_file(pdf, "%PDF-");
    }};
    EXPECT_TRUE(wait_for_nonempty_file(pdf, wait, [] { return true; }));
    EXPECT_EQ(sleeps, 2);
}

TEST(WaitForNonemptyFile, StopsAtOnceWhenNobodyCanWriteTheFileAnyMore) {
    test_support::TempDir dir;
    int sleeps = 0;
    FileWait wait{.sleep = [&](std::chrono::milliseconds) { ++sleeps; }};
    // The callback tells whether the file can still be written. Once it says no, waiting is
    // pointless, so the answer comes before any sleep.
    EXPECT_FALSE(wait_for_nonempty_file(dir / "r.pdf", wait, [] { return false; }));
    EXPECT_EQ(sleeps, 0);
}

TEST(TempFolder, TmpdirElseSlashTmp) {
    // The lookup returns the same value for whatever name it is asked.
    auto with = [](std::optional<std::string> value) { return [value](std::string_view) { return value; }; };
    EXPECT_EQ(temp_folder(with("/var/tmp/x")), fs::path("/var/tmp/x"));
    // An empty value counts as unset; taken literally it would make the folder an empty path.
    EXPECT_EQ(temp_folder(with("")), fs::path("/tmp"));
    EXPECT_EQ(temp_folder(with(std::nullopt)), fs::path("/tmp"));
}

}  // namespace
