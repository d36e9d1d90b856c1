/*
 * Writes a JSON report, CSV history or HTML report to disk and answers the absolute path or a
 * failure text. JSON and CSV go through export_text, which settles the target, builds the bytes
 * and writes them; HTML takes its path as given and creates the folder itself. All three end in
 * write_export, where the target's generated flag decides between replacing a named file and
 * looking for a free name. Each step hands back a Result, and the first failure ends the export.
 */
#include "report/file_exports.hpp"

#include <exception>

#include "core/json/text_writer.hpp"
#include "platform/files.hpp"

namespace pathlyra::report {

namespace fs = std::filesystem;

namespace {

// Far more numbered names than one folder sees in a second; past them the folder is not usable.
constexpr unsigned kMostNumberedNames = 10000;

// Cleaning can leave nothing: a prefix such as "***" becomes "___" and then an empty text, so the
// fallback is checked for after cleaning, not only when no prefix was given.
std::string prefix_or_default(const std::optional<std::string>& given, std::string_view fallback) {
    std::string prefix = sanitize_file_prefix(given.value_or(std::string(fallback)));
    return prefix.empty() ? std::string(fallback) : prefix;
}

Result<std::string> export_text(const ExportContext& context, const std::optional<std::string>& prefix,
                                std::string_view default_prefix, std::string_view extension,
                                const std::optional<std::string>& save_path, std::string_view write_failed,
                                const auto& make_bytes) {
    // The path is resolved before make_bytes runs, so a refused path costs no serializing. Only a
    // failed write gets the write_failed text in front; the two earlier failures pass on as they
    // are.
    auto target =
        resolve_export_path(prefix_or_default(prefix, default_prefix), extension, save_path, context);
    if (!target) return fail(target.error());
    auto bytes = make_bytes();
    if (!bytes) return fail(bytes.error());
    auto written = write_export(*target, *bytes);
    if (!written) return fail(std::string(write_failed) + written.error());
    return answer_path(*written);
}

}  // namespace

Result<std::string> pretty_report_json(const json::Json& payload) {
    try {
        return json::dump_pretty(payload);
    } catch (const std::exception& error) {
        return fail(std::string(kSerializeFailed) + error.what());
    }
}

Result<fs::path> write_export(const ExportTarget& target, std::string_view bytes) {
    auto staged = platform::StagedFile::write(target.path.parent_path(), bytes);
    if (!staged) return fail(staged.error());
    if (!target.generated) {
        if (auto replaced = staged->replace(target.path); !replaced) return fail(replaced.error());
        return target.path;
    }
    // Number 0 tries the generated name itself, then 1 to 10000 follow. A false answer moves on to
    // the next number, while an error ends the search at once.
    for (unsigned number = 0; number <= kMostNumberedNames; ++number) {
        fs::path name = number == 0 ? target.path : numbered_file_name(target.path, number);
        auto placed = staged->place_new(name);
        if (!placed) return fail(placed.error());
        if (*placed) return name;
    }
    return fail("every numbered name of " + target.path.filename().string() + " is taken");
}

Result<std::string> export_report_json(const ExportContext& context, const std::optional<std::string>& prefix,
                                       const std::optional<std::string>& save_path,
                                       const json::Json& payload) {
    return export_text(context, prefix, kDefaultReportPrefix, kJsonExtension, save_path, kWriteReportFailed,
                       [&] { return pretty_report_json(payload); });
}

Result<std::string> export_history_csv(const ExportContext& context, const std::optional<std::string>& prefix,
                                       const std::optional<std::string>& save_path, std::string_view csv) {
    // The lambda hands on a view, so the text is not copied; csv outlives the call.
    return export_text(context, prefix, kDefaultHistoryPrefix, kCsvExtension, save_path, kWriteCsvFailed,
                       [&] { return Result<std::string_view>(csv); });
}

Result<std::string> export_report_html(std::string_view save_path, std::string_view html) {
    if (auto usable = check_file_path(save_path); !usable) return fail(usable.error());
    const fs::path path{std::string(save_path)};
    // A bare name such as "report.html" has no parent part, so there is no folder to create.
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) return fail(std::string(kCreateFolderFailed) + error.message());
    }
    auto written = write_export(ExportTarget{path, false}, html);
    if (!written) return fail(std::string(kWriteHtmlFailed) + written.error());
    return answer_path(*written);
}

}  // namespace pathlyra::report
