// What the page is told when an export cannot write its file: the cause in the staff's words, made for
// real with a folder that cannot exist, a full disk and a read-only mount.
#include "report/export_failure.hpp"

#include <gtest/gtest.h>

#include "core/json/text_writer.hpp"
#include "report/install.hpp"
#include "support/command_harness.hpp"
#include "support/scratch_mount.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::report;
namespace fs = std::filesystem;
using test_support::ScratchMount;

// The path goes through json::dump so that quotes, backslashes and the Chinese file name become a
// valid JSON string. The HTML is a fixed literal whose quotes need no such care.
std::string html_export_arguments(const fs::path& target) {
    return "{\"savePath\": " + json::dump(json::Json(target.string())) +
           ", \"htmlContent\": \"<p>报告</p>\"}";
}

TEST(ExportFailure, TheSystemsReasonIsToldAsWhatStaffCanDo) {
    // Each row pairs an English error with the words expected after kExportFailed. The system's
    // reason alone does not settle them: "No such file or directory" means a missing folder after
    // "failed to create directory", but a browser that did not run after "failed to run headless
    // browser". The last row carries no system reason and gets kUnwritableWords.
    const std::pair<std::string, std::string> cases[] = {
        {"failed to create directory: No such file or directory", std::string(kFolderMissingWords)},
        {"failed to write html file: Permission denied", std::string(kNoPermissionWords)},
        {"failed to write csv file: No space left on device", std::string(kDiskFullWords)},
        {"failed to write report file: Disk quota exceeded", std::string(kDiskFullWords)},
        {"failed to write pdf file: Read-only file system", std::string(kReadOnlyPlaceWords)},
        {"failed to create parent directory: Not a directory", std::string(kNotAFolderWords)},
        {"failed to run headless browser: No such file or directory", std::string(kBrowserNotRunWords)},
        {"every numbered name of r.csv is taken", std::string(kUnwritableWords)},
    };
    for (const auto& [english, words] : cases) {
        SCOPED_TRACE(english);
        EXPECT_EQ(export_failure_text(english), std::string(kExportFailed) + words);
    }
    // Texts that are the staff's already stay as they are.
    for (const char* chinese : {"导出失败：保存路径为空，请选择要保存的文件", "PDF 生成失败：未生成输出文件"})
        EXPECT_EQ(export_failure_text(chinese), chinese);
}

TEST(ExportFailure, TheCommandsAnswerInChineseForAFolderThatCannotBeMadeAFullDiskAndAReadOnlyPlace) {
    test_support::TempDir temp;
    test_support::CommandHarness h;
    install(h.registry, ReportSettings{});

    // procfs lets nobody create a folder there, root included, so this failure does not depend on
    // who runs the test. It comes before the mounts, because a skip ends the test and would take
    // this check with it.
    auto missing = h.call("export_report_html", html_export_arguments("/proc/self/no/报告.html"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::string(kExportFailed) + std::string(kFolderMissingWords));

    auto disk = ScratchMount::tmpfs(temp / "disk", 256 * 1024);
    if (!disk) GTEST_SKIP() << "needs the right to mount: " << disk.error();
    // The filler uses up the 256 KiB first, so even the small HTML page finds no room.
    test_support::fill_until_full(temp / "disk" / "filler");
    auto full = h.call("export_report_html", html_export_arguments(temp / "disk" / "r.html"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), std::string(kExportFailed) + std::string(kDiskFullWords));

    fs::create_directories(temp / "folder");
    auto view = ScratchMount::read_only_view(temp / "folder", temp / "view");
    if (!view) GTEST_SKIP() << "needs the right to mount: " << view.error();
    // The JSON export is used here, which shows that the wording is not tied to the HTML command.
    auto read_only = h.call("export_report_json",
                            "{\"savePath\": " + json::dump(json::Json((temp / "view" / "r.json").string())) +
                                ", \"payload\": {}}");
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error(), std::string(kExportFailed) + std::string(kReadOnlyPlaceWords));
}

}  // namespace
