/*
 * Prints an HTML document to PDF with an installed Chromium-family browser run as a child process.
 * export_pdf checks the target, makes a private work folder holding a browser profile and a
 * prepared copy of the HTML, and picks the browser; print_and_place runs it, waits for the PDF in
 * the work folder and only then puts the bytes at the target. The WorkFolder object must live
 * until that is done, since its destructor removes everything the browser reads and writes. When
 * no PDF appears, the browser's console output is searched for a reason to show.
 */
#include "report/pdf_export.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "platform/child_process.hpp"
#include "platform/files.hpp"
#include "platform/process_identity.hpp"

namespace pathlyra::report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultTempFolder = "/tmp";
// Long enough for any reason the browser gives; a page of console output is not a reason.
constexpr std::size_t kMostReasonBytes = 300;
// How much of the browser's console output a failure leaves in the log.
constexpr std::size_t kMostLoggedBytes = 4000;

// Removes the work folder with everything in it when the export ends, however it ends.
class WorkFolder {
  public:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
    // Copying is barred because each copy's destructor would remove the same folder, possibly
    // while another still needed it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() {
        std::error_code error;
        fs::remove_all(path_, error);  // never follows a link inside
        if (error) log::warn("pdf export: work folder {} not removed: {}", path_.string(), error.message());
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A clock set before 1970 counts as 0, so the number in the work folder's name never carries a
// minus sign.
std::int64_t system_now_ns() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return ns < 0 ? 0 : ns;
}

Result<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (!(in && bytes << in.rdbuf())) return fail(std::error_code(errno, std::generic_category()).message());
    return bytes.str();
}

// VERBOSE is matched by its start because Chromium puts a number after it, as in "VERBOSE1".
bool is_log_level(std::string_view field) {
    return field == "INFO" || field == "WARNING" || field == "ERROR" || field == "FATAL" ||
           field.starts_with("VERBOSE");
}

// A Chromium log line, "[pid:tid:MMDD/HHMMSS.micros:LEVEL:source.cc:123] message" (the leading fields
// vary with its switches): whether it is worth showing, and its message. Other lines are shown as they are.
std::optional<std::string_view> shown_part(std::string_view line) {
    // There are three answers: nothing for a log line to skip, the bare message for an error worth
    // showing, and the whole line when it does not have the log form.
    if (!line.starts_with('[')) return line;
    std::size_t close = line.find("] ");
    if (close == std::string_view::npos) return line;
    std::string_view inside = line.substr(1, close - 1);
    std::string_view message = text::trim(line.substr(close + 2));
    // Walks the colon-separated fields until one is a level, since their number varies. In
    // "[12:34:ERROR:dbus/bus.cc:9] x" the fields "12" and "34" are passed over, ERROR is found and
    // the source is "dbus/bus.cc:9", so the line is skipped; with the source "print.cc:9" the
    // answer would be "x".
    for (std::size_t start = 0; start < inside.size();) {
        std::size_t colon = inside.find(':', start);
        std::string_view field =
            inside.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (is_log_level(field)) {
            std::string_view source = colon == std::string_view::npos ? "" : inside.substr(colon + 1);
            if ((field != "ERROR" && field != "FATAL") || source.starts_with("dbus/")) return std::nullopt;
            return message;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return line;
}

// Reads the lines from the end backwards and stops at the first one worth showing. For "a\nb\n"
// the first line taken is the empty text after the last break, which is skipped, and the next is
// "b". The views point into decoded, so the answer is copied into a string of its own.
std::string last_relevant_line_of(std::string_view output) {
    const std::string decoded = text::utf8_lossy(output);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        std::size_t cut = rest.find_last_of('\n', rest.size() - 1);
        std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
        auto shown = shown_part(text::trim(line));
        if (!shown || shown->empty()) continue;
        if (shown->size() <= kMostReasonBytes) return std::string(*shown);
        // Steps back while the byte at the cut is a UTF-8 continuation byte, so no character is
        // split. If a three-byte character starts at byte 299, byte 300 is a continuation and the
        // cut moves to 299, dropping the character whole.
        std::size_t end = kMostReasonBytes;
        while (end > 0 && (static_cast<unsigned char>((*shown)[end]) & 0xC0) == 0x80) --end;
        return std::string(shown->substr(0, end)) + "…";
    }
    return {};
}

// Keeps the end of the output, not its start. Decoding comes after the cut, because the cut may
// fall inside a character.
std::string tail(std::string_view output) {
    if (output.size() > kMostLoggedBytes) output.remove_prefix(output.size() - kMostLoggedBytes);
    return text::utf8_lossy(output);
}

std::string pdf_failure(std::string_view reason) {
    return std::string(kPdfFailed) + std::string(reason);
}

// The browser part of the export, once the work folder holds the HTML and the profile.
Result<std::string> print_and_place(const PdfExportSettings& settings, const WorkFolder& work,
                                    const fs::path& browser, const fs::path& target) {
    const fs::path html = work.path() / kHtmlCopyName;
    const fs::path pdf = work.path() / kBrowserPdfName;
    const bool as_root = settings.running_as_root ? settings.running_as_root() : platform::running_as_root();

    // Filled in by on_started while run_child runs and read later by the wait for the PDF, so it
    // has to outlive both.
    int browser_group = 0;
    platform::ChildCommand command;
    command.program = browser.string();
    command.arguments = browser_arguments(work.path() / kBrowserProfileName, pdf, file_url(html), as_root);
    command.time_limit = settings.browser_time_limit;
    command.on_started = [&browser_group](int group) { browser_group = group; };
    auto outcome = platform::run_child(command);
    if (!outcome) return fail(std::string(kRunBrowserFailed) + outcome.error());
    auto log_console = [&] {
        log::warn("pdf export: browser's standard error: {}; standard output: {}",
                  tail(outcome->standard_error), tail(outcome->standard_output));
    };
    // The time limit is looked at before the exit code, so a browser that ran out of time is
    // reported as such, whatever code it ended with.
    if (outcome->timed_out) {
        log_console();
        return fail(pdf_failure(kBrowserTimedOut));
    }
    if (outcome->exit_code != 0) {
        log_console();
        // trim gives a view into the temporary decoded string, which lives until the end of this
        // statement; pdf_failure copies it before then.
        return fail(pdf_failure(text::trim(text::utf8_lossy(outcome->standard_error))));
    }

    // Once nothing of the browser lives, a missing PDF will not appear any more.
    if (!wait_for_nonempty_file(pdf, settings.pdf_wait,
                                [&] { return platform::process_group_exists(browser_group); })) {
        log_console();
        // An exit code of 0 without a PDF says nothing about the cause, so the last telling
        // console line is added to the reason when there is one.
        std::string line = last_relevant_line(outcome->standard_error, outcome->standard_output);
        std::string reason(kNoOutputFile);
        if (!line.empty())
            reason += std::string(kBrowserReasonOpen) + line + std::string(kBrowserReasonClose);
        return fail(pdf_failure(reason));
    }
    // The browser writes only inside the work folder. Its PDF is read back and staged in the
    // target's folder, so an earlier file at the target stays untouched when printing fails.
    auto bytes = read_bytes(pdf);
    if (!bytes) return fail(std::string(kWritePdfFailed) + bytes.error());
    auto staged = platform::StagedFile::write(target.parent_path(), *bytes);
    if (!staged) return fail(std::string(kWritePdfFailed) + staged.error());
    if (auto replaced = staged->replace(target); !replaced)
        return fail(std::string(kWritePdfFailed) + replaced.error());
    std::error_code error;
    if (auto size = fs::file_size(target, error); error || size == 0) return fail(pdf_failure(kNoOutputFile));
    return answer_path(target);
}

Result<std::string> export_pdf(const PdfExportSettings& settings, std::string_view save_path,
                               std::string_view html) {
    // The path is checked first, so a refused one creates no folder and starts no browser.
    // "report" then becomes "report.pdf", while "report.txt" keeps its extension.
    if (auto usable = check_file_path(save_path); !usable) return fail(usable.error());
    const fs::path target = with_default_extension(fs::path(std::string(save_path)), kPdfExtension);
    std::error_code error;
    // "report" may gain its ".pdf" only to name a folder.
    if (std::error_code unknown; fs::is_directory(target, unknown))
        return fail(std::string(kExportPathIsFolder));
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) return fail(std::string(kCreateFolderFailed) + error.message());
    }

    fs::path root = settings.temp_root.empty() ? temp_folder(settings.environment) : settings.temp_root;
    root = fs::absolute(root, error);
    if (!error) fs::create_directories(root, error);
    if (error) return fail(std::string(kCreateWorkFolderFailed) + error.message());
    const std::int64_t now_ns = settings.now_ns ? settings.now_ns() : system_now_ns();
    // The process id keeps exports of different processes apart, and the time those within one
    // process: id 4242 at time 5 gives the prefix followed by "4242_5".
    const fs::path work_path =
        root / (std::string(kWorkFolderPrefix) + std::to_string(platform::current_process_id()) + "_" +
                std::to_string(now_ns));
    if (auto created = platform::create_private_folder(work_path); !created)
        return fail(std::string(kCreateWorkFolderFailed) + created.error());
    // Built only after the folder was created, so a failed creation never leads to removing a
    // folder this export did not make. From here on every return cleans up.
    const WorkFolder work(work_path);

    fs::create_directory(work.path() / kBrowserProfileName, error);
    if (error) return fail(std::string(kCreateProfileFailed) + error.message());
    auto staged = platform::StagedFile::write(work.path(), printable_document(html));
    if (!staged) return fail(std::string(kWriteTempHtmlFailed) + staged.error());
    if (auto placed = staged->replace(work.path() / kHtmlCopyName); !placed)
        return fail(std::string(kWriteTempHtmlFailed) + placed.error());

    // The first candidate that exists is the only one run; if it fails, the export fails and no
    // other browser is tried. A path that cannot be examined counts as missing.
    for (const fs::path& candidate : settings.browser_candidates)
        if (fs::exists(candidate, error)) return print_and_place(settings, work, candidate, target);
    return fail(std::string(kNoBrowser));
}

}  // namespace

// The order is the order of preference, since the export takes the first path that exists.
std::vector<fs::path> default_browser_candidates() {
    return {"/usr/bin/chromium",      "/usr/bin/chromium-browser",      "/usr/bin/google-chrome-stable",
            "/usr/bin/google-chrome", "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge"};
}

std::vector<std::string> browser_arguments(const fs::path& profile, const fs::path& pdf,
                                           std::string_view html_url, bool running_as_root) {
    std::vector<std::string> arguments{"--headless=new",
                                       "--disable-gpu",
                                       "--disable-extensions",
                                       "--disable-background-networking",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--no-pdf-header-footer",
                                       "--run-all-compositor-stages-before-draw",
                                       "--virtual-time-budget=1500"};
    // No address resolves, loopback and literal IPs included, and no proxy from the environment is asked:
    // the page reaches no network.
    arguments.emplace_back("--host-resolver-rules=MAP * ~NOTFOUND");
    arguments.emplace_back("--no-proxy-server");
    // Chromium refuses to start as root while its sandbox is on, so the switch is added for that
    // case alone.
    if (running_as_root) arguments.emplace_back("--no-sandbox");
    arguments.push_back("--user-data-dir=" + profile.string());
    arguments.push_back("--print-to-pdf=" + pdf.string());
    arguments.emplace_back(html_url);
    return arguments;
}

// Works in two passes: the first renames the elements listed in kInertElements so that the browser
// does not know them, the second inserts the character set and the content policy ahead of the
// page's own markup.
std::string printable_document(std::string_view original) {
    std::string renamed;
    renamed.reserve(original.size() + 64);
    for (std::size_t i = 0; i < original.size(); ++i) {
        renamed += original[i];
        if (original[i] != '<') continue;
        // The slash is copied and stepped over so that end tags are renamed like their start tags.
        // For "<" as the last character, rest is empty and substr is still in range.
        if (i + 1 < original.size() && original[i + 1] == '/') renamed += original[++i];
        std::string_view rest = original.substr(i + 1);
        // Only the start of the name is compared, so a longer name that begins with a listed one
        // is renamed too.
        if (std::ranges::any_of(kInertElements, [rest](std::string_view name) {
                return text::starts_with_ignoring_ascii_case(rest, name);
            }))
            renamed += kInertPrefix;
    }
    std::string_view html = renamed;
    std::size_t at = 0;
    // A byte order mark and a doctype must stay in front: markup before the doctype would switch
    // the page to quirks mode. For "<!doctype html><p>" the closing ">" is at 14, so the insertion
    // goes in at 15, before "<p>". Without a doctype, or with one that is never closed, it goes to
    // the start, after any byte order mark.
    if (html.starts_with("\xEF\xBB\xBF")) at = 3;
    std::size_t start = html.find_first_not_of(" \t\r\n\f", at);
    if (start != std::string_view::npos &&
        text::starts_with_ignoring_ascii_case(html.substr(start), "<!doctype")) {
        std::size_t end = html.find('>', start);
        if (end != std::string_view::npos) at = end + 1;
    }
    std::string out;
    out.reserve(html.size() + 256);
    out.append(html.substr(0, at));
    // The policy has to come first because one given in a meta element does not cover content that
    // precedes it.
    out.append("<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"");
    out.append(kPrintContentPolicy).append("\">").append(html.substr(at));
    return out;
}

std::string file_url(const fs::path& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char c : absolute_path.generic_string()) {
        // Made unsigned before the shift, since a negative char would index outside kHex. Escaping
        // works byte by byte: a space, 0x20, becomes "%20", and "é" in UTF-8 becomes "%C3%A9".
        // "#", "?" and "%" are escaped too, or they would change the URL's meaning; "/" stays as
        // the separator.
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (unreserved) {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        }
    }
    return url;
}

// Standard output is searched only when standard error has no line worth showing.
std::string last_relevant_line(std::string_view standard_error, std::string_view standard_output) {
    std::string line = last_relevant_line_of(standard_error);
    return line.empty() ? last_relevant_line_of(standard_output) : line;
}

bool wait_for_nonempty_file(const fs::path& path, const FileWait& wait,
                            const std::function<bool()>& may_still_appear) {
    // A missing, unreadable or empty file counts as not there yet. There is no sleep after the
    // last check, so 5 checks wait at most 4 intervals; with 0 checks the answer is false without
    // a look. An empty may_still_appear leaves the number of checks as the only limit.
    for (int check = 1; check <= wait.checks; ++check) {
        std::error_code error;
        if (auto size = fs::file_size(path, error); !error && size > 0) return true;
        if (check == wait.checks || (may_still_appear && !may_still_appear())) break;
        if (wait.sleep)
            wait.sleep(wait.interval);
        else
            std::this_thread::sleep_for(wait.interval);
    }
    return false;
}

// An empty TMPDIR is treated like an unset one, since an empty path names no folder.
fs::path temp_folder(const EnvironmentLookup& environment) {
    auto value = environment("TMPDIR");
    return value && !value->empty() ? fs::path(*value) : fs::path(kDefaultTempFolder);
}

Result<std::string> export_report_pdf(const PdfExportSettings& settings, std::string_view save_path,
                                      std::string_view html) {
    log::info("pdf export started");
    // All the work sits in export_pdf, so its many early returns meet here and each export logs
    // one outcome; the answer passes on unchanged.
    auto answer = export_pdf(settings, save_path, html);
    if (answer)
        log::info("pdf export written: {}", *answer);
    else
        log::warn("pdf export failed: {}", answer.error());
    return answer;
}

}  // namespace pathlyra::report
