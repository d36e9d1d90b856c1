#pragma once
// The PDF export: the HTML goes into a private work folder, a headless Chromium prints it to PDF there,
// and the PDF replaces the target file. The work folder is removed on every way out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "report/export_paths.hpp"

namespace pathlyra::report {

inline constexpr std::string_view kPdfExtension = "pdf";
inline constexpr std::string_view kWorkFolderPrefix = "pathlyra_pdf_export_";
inline constexpr std::string_view kHtmlCopyName = "report.html";
inline constexpr std::string_view kBrowserPdfName = "report.pdf";
inline constexpr std::string_view kBrowserProfileName = "browser-profile";

inline constexpr std::string_view kCreateWorkFolderFailed = "failed to create temp export directory: ";
inline constexpr std::string_view kCreateProfileFailed = "failed to create browser profile directory: ";
inline constexpr std::string_view kWriteTempHtmlFailed = "failed to write temp html: ";
inline constexpr std::string_view kRunBrowserFailed = "failed to run headless browser: ";
inline constexpr std::string_view kWritePdfFailed = "failed to write pdf file: ";
inline constexpr std::string_view kNoBrowser =
    "未找到 Microsoft Edge 或 Google Chrome，无法导出 PDF。请安装任一浏览器后重试。";
inline constexpr std::string_view kPdfFailed = "PDF 生成失败：";
inline constexpr std::string_view kNoOutputFile = "未生成输出文件";
// Around the browser's own reason, after kNoOutputFile.
inline constexpr std::string_view kBrowserReasonOpen = "（浏览器：";
inline constexpr std::string_view kBrowserReasonClose = "）";
inline constexpr std::string_view kBrowserTimedOut = "浏览器运行超时，已终止";

// The policy the printed page runs under: its inline styles and data: images (charts, icons) print; no
// script runs and nothing is fetched, neither from the network nor from local files.
inline constexpr std::string_view kPrintContentPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// Elements through which a page leads elsewhere or pulls something in, which the policy cannot stop: a
// refresh to another address, a frame's own document, a link that preconnects or prerenders. The printed
// copy holds them renamed ("<meta" becomes "<x-meta"), so the browser sees unknown elements that do nothing.
// A name counts wherever a tag of it begins, in any letter case and whatever follows ("<frameset" too).
inline constexpr std::string_view kInertElements[] = {"base", "embed", "fencedframe", "frame", "iframe",
                                                      "link", "meta",  "object",      "portal"};
inline constexpr std::string_view kInertPrefix = "x-";

// The copy the browser prints: every start and end tag of kInertElements renamed, then, ahead of all the
// content (right after a leading doctype, else at the very start, where the parser makes them the first
// elements of the head), the encoding the copy is written in and the policy.
std::string printable_document(std::string_view html);

// Chromium first, then the browsers built on it, at their usual Debian places.
std::vector<std::filesystem::path> default_browser_candidates();

// The printing browser's arguments after its path. `--no-sandbox` only as root, where the browser refuses
// to start with its sandbox.
std::vector<std::string> browser_arguments(const std::filesystem::path& profile,
                                           const std::filesystem::path& pdf, std::string_view html_url,
                                           bool running_as_root);

// "file://" and the absolute path with every byte outside the unreserved characters and "/" percent-encoded,
// so that "#", "?", "%", spaces and non-ASCII names reach the browser as one path.
std::string file_url(const std::filesystem::path& absolute_path);

// The line of the browser's output that says why it failed: its last message that is neither below the
// error level nor the D-Bus client's complaint about a missing bus (which every session without one shows),
// taken from standard error, else standard output; Chromium's log prefix removed. Empty when there is none.
std::string last_relevant_line(std::string_view standard_error, std::string_view standard_output);

struct FileWait {
    int checks = 25;
    std::chrono::milliseconds interval{200};
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// Checks up to `checks` times for the file to exist with a length above zero, sleeping between checks
// (never after the last), and stops early once `may_still_appear` says nobody can write it any more.
bool wait_for_nonempty_file(const std::filesystem::path& path, const FileWait& wait,
                            const std::function<bool()>& may_still_appear = {});

struct PdfExportSettings {
    std::vector<std::filesystem::path> browser_candidates = default_browser_candidates();
    // Where work folders go; read from the environment at each export when empty ($TMPDIR, else /tmp).
    std::filesystem::path temp_root;
    EnvironmentLookup environment = process_environment();
    // Empty: decided by the process's effective user at each export.
    std::function<bool()> running_as_root;
    std::chrono::milliseconds browser_time_limit{60000};
    FileWait pdf_wait;
    // Unix time in nanoseconds for the work folder's name; empty: the system clock.
    std::function<std::int64_t()> now_ns;
};

std::filesystem::path temp_folder(const EnvironmentLookup& environment);

// Answers the absolute path of the written PDF, or the error text.
Result<std::string> export_report_pdf(const PdfExportSettings& settings, std::string_view save_path,
                                      std::string_view html);

}  // namespace pathlyra::report
