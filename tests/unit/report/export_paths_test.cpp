// File-name prefixes, the user's download folder and the resolution of the paths the interface gives.
#include "report/export_paths.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::report;
namespace fs = std::filesystem;

// The returned function owns the map, so it stays valid after the temporary passed in is gone. A
// name that is not in the map gives nullopt, which differs from a variable set to the empty
// string.
report::EnvironmentLookup table(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

class FixedClock final : public Clock {
  public:
    // The 999 ms show that the time is cut to whole seconds: the names below expect 1700000000,
    // and rounding would give 1700000001.
    std::int64_t now_ms() const override { return 1'700'000'000'999; }
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }
};

TEST(SanitizeFilePrefix, KeepsAsciiLettersDigitsAndDashOnlyAndTrimsUnderscores) {
    struct Case {
        std::string_view given, expected;
    };
    // Runs are not collapsed, so two stray bytes leave two underscores inside the name, and dashes
    // at any place stay. A name with nothing to keep ends up empty rather than getting a
    // substitute.
    const Case cases[] = {
        {"中文 report!", "report"},          // each character one "_", then the ends trimmed
        {"a中b", "a_b"},                     // one "_" per character, not per byte
        {"speed_test.v2", "speed_test_v2"},  // "_" and "." are replaced too (to "_")
        {"__x--y__", "x--y"},
        {"A-Z a-z 0-9", "A-Z_a-z_0-9"},
        {"报告", ""},
        {"😀x", "x"},
        {"", ""},
        {"a\xff\xfe"
         "b",
         "a__b"},  // a stray byte counts as one character
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_file_prefix(c.given), c.expected) << c.given;
}

TEST(GeneratedNames, PrefixSecondsExtensionAndNumberedVariants) {
    EXPECT_EQ(generated_file_name("pathlyra_report", 1700000000, "json"), "pathlyra_report_1700000000.json");
    // The number goes between the stem and the extension, so the numbered file keeps its type.
    EXPECT_EQ(numbered_file_name("/d/pathlyra_history_5.csv", 2), fs::path("/d/pathlyra_history_5_2.csv"));
}

TEST(WithDefaultExtension, AddsOnlyWhereTheLastComponentHasNone) {
    struct Case {
        std::string_view given, expected;
    };
    // A dot in a folder name does not count as an extension, nor does the leading dot of a hidden
    // file, but a trailing dot does. A trailing slash is dropped before the extension is added,
    // and an empty path and ".." come back unchanged.
    const Case cases[] = {
        {"/d/report", "/d/report.pdf"},
        {"/d/report.html", "/d/report.html"},
        {"/d/a.b/report", "/d/a.b/report.pdf"},
        {"report.", "report."},
        {"/d/.hidden", "/d/.hidden.pdf"},
        {"/d/reports/", "/d/reports.pdf"},
        {"", ""},
        {"..", ".."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_default_extension(fs::path(std::string(c.given)), "pdf"),
                  fs::path(std::string(c.expected)))
            << c.given;
}

class DownloadFolder : public ::testing::Test {
  protected:
    void write_dirs(const fs::path& config, const std::string& text) {
        fs::create_directories(config);
        test_support::write_file(config / "user-dirs.dirs", text);
    }
    test_support::TempDir home_;
};

TEST_F(DownloadFolder, ReadsTheUserDirsEntryElseHomeDownloads) {
    const std::string home = home_.path().string();
    struct Case {
        std::string name;
        std::string dirs;  // the file's text; empty: no file
        std::string expected;
    };
    // An entry counts only when its value is quoted and starts at the root or at $HOME followed by
    // a slash. Each rejected form falls back to Downloads under the home folder instead of
    // failing, and so does an entry that names the home folder itself.
    const Case cases[] = {
        {"no file", "", home + "/Downloads"},
        {"home-relative",
         "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
         home + "/下载"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"escaped quote and dollar", "XDG_DOWNLOAD_DIR=\"$HOME/my \\\"dl\\\" \\$x\"\n",
         home + "/my \"dl\" $x"},
        {"last entry wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home + "/b"},
        {"home itself means switched off", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home + "/Downloads"},
        {"relative value is invalid", "XDG_DOWNLOAD_DIR=\"dl\"\n", home + "/Downloads"},
        {"unquoted value is invalid", "XDG_DOWNLOAD_DIR=$HOME/dl\n", home + "/Downloads"},
        {"$HOMEX is another variable", "XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", home + "/Downloads"},
        {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", home + "/Downloads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder of the previous case goes first, so each case sees just its own text or no
        // file at all.
        fs::remove_all(home_ / ".config");
        if (!c.dirs.empty()) write_dirs(home_ / ".config", c.dirs);
        // With only HOME in the table, the configuration is looked up in .config under it.
        EXPECT_EQ(default_export_folder(table({{"HOME", home}})), fs::path(c.expected));
    }
}

TEST_F(DownloadFolder, ConfigFolderFromXdgConfigHomeOnlyWhenAbsolute) {
    const std::string home = home_.path().string();
    // The two files name different folders, so the result tells which of them was read. A relative
    // XDG_CONFIG_HOME is ignored and the lookup returns to .config under the home folder.
    write_dirs(home_ / "elsewhere", "XDG_DOWNLOAD_DIR=\"$HOME/from-xdg\"\n");
    write_dirs(home_ / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/from-home\"\n");
    EXPECT_EQ(
        default_export_folder(table({{"HOME", home}, {"XDG_CONFIG_HOME", (home_ / "elsewhere").string()}})),
        home_ / "from-xdg");
    EXPECT_EQ(default_export_folder(table({{"HOME", home}, {"XDG_CONFIG_HOME", "relative/config"}})),
              home_ / "from-home");
}

TEST_F(DownloadFolder, WithoutAUsableHomeTheWorkingFolder) {
    // HOME is missing, empty, or not valid UTF-8; each time the answer is the current folder, not
    // an error.
    for (const auto& environment : {table({}), table({{"HOME", ""}}), table({{"HOME", "/bad\xff"}})})
        EXPECT_EQ(default_export_folder(environment), fs::current_path());
}

class ResolveExportPath : public ::testing::Test {
  protected:
    // The context points at the fixture's clock, so it must not outlive the fixture. Each call
    // builds a new one.
    ExportContext context() { return ExportContext{table({{"HOME", home_.path().string()}}), &clock_}; }
    test_support::TempDir home_;
    FixedClock clock_;
};

TEST_F(ResolveExportPath, SavePathCases) {
    const fs::path home = home_.path();
    // This folder must be there before the call: a path that is already a folder receives a
    // generated name inside it, while a path that does not exist is read as the name of the file.
    fs::create_directories(home / "existing");
    const std::string generated = "pathlyra_report_1700000000.json";
    struct Case {
        std::optional<std::string> save_path;
        fs::path expected;
        bool generated;
    };
    // The flag tells whether the name was made up or given by the caller. A given name loses the
    // blanks around it and gets the extension only if it has none: "out" becomes "out.json", and
    // "out.txt" stays although JSON was asked for.
    const Case cases[] = {
        {std::nullopt, home / "Downloads" / generated, true},
        {"", home / "Downloads" / generated, true},
        {" \t\u3000 ", home / "Downloads" / generated, true},  // white space only, ideographic space too
        {(home / "existing").string(), home / "existing" / generated, true},
        {"  " + (home / "new/deeper/out").string() + " ", home / "new/deeper/out.json", false},
        {(home / "out.txt").string(), home / "out.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save_path.value_or("(absent)"));
        auto target = resolve_export_path("pathlyra_report", "json", c.save_path, context());
        ASSERT_TRUE(target) << target.error();
        EXPECT_EQ(target->path, c.expected);
        EXPECT_EQ(target->generated, c.generated);
        // Resolving also creates the folder: neither Downloads nor new/deeper exists before its
        // case runs.
        EXPECT_TRUE(fs::is_directory(target->path.parent_path()));
    }
}

TEST_F(ResolveExportPath, FolderFailuresNameTheirStep) {
    // A plain file stands where a folder is needed, so creating the folders below it must fail.
    test_support::write_file(home_ / "file", "x");
    auto parent = resolve_export_path("p", "csv", (home_ / "file/sub/out").string(), context());
    ASSERT_FALSE(parent);
    EXPECT_TRUE(parent.error().starts_with("failed to create parent directory: ")) << parent.error();

    // Here the blocked folder is the default one, and the text of the error differs, so the two
    // steps can be told apart.
    test_support::write_file(home_ / "Downloads", "a file where the folder should be");
    auto fallback = resolve_export_path("p", "csv", std::nullopt, context());
    ASSERT_FALSE(fallback);
    EXPECT_TRUE(fallback.error().starts_with("failed to create export directory: ")) << fallback.error();
}

TEST(AnswerPath, AbsoluteNormalAndLossyUtf8) {
    // The answer is for display: dot segments are resolved, a relative path is joined to the
    // working folder, and a byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD. Such
    // an answer no longer names the file on disk exactly.
    EXPECT_EQ(answer_path("/a/./b/../c.pdf"), "/a/c.pdf");
    EXPECT_EQ(answer_path("rel.pdf"), (fs::current_path() / "rel.pdf").string());
    EXPECT_EQ(answer_path("/x/\xff.pdf"), "/x/\xEF\xBF\xBD.pdf");
}

}  // namespace
