#pragma once
// The exports of a document the interface has already built: a JSON report, CSV history and an HTML
// report. Each answers the absolute path of the file it wrote. A file is written beside its target and
// renamed over it, so an earlier file is never lost to a failed export.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "report/export_paths.hpp"

namespace pathlyra::report {

inline constexpr std::string_view kDefaultReportPrefix = "pathlyra_report";
inline constexpr std::string_view kDefaultHistoryPrefix = "pathlyra_history";
inline constexpr std::string_view kJsonExtension = "json";
inline constexpr std::string_view kCsvExtension = "csv";

inline constexpr std::string_view kSerializeFailed = "failed to serialize report payload: ";
inline constexpr std::string_view kWriteReportFailed = "failed to write report file: ";
inline constexpr std::string_view kWriteCsvFailed = "failed to write csv file: ";
inline constexpr std::string_view kWriteHtmlFailed = "failed to write html file: ";

// The payload as indented JSON: two spaces a level, keys in byte order, non-ASCII as UTF-8, {} and [] for
// empty containers, no line break at the end.
Result<std::string> pretty_report_json(const json::Json& payload);

Result<std::string> export_report_json(const ExportContext& context, const std::optional<std::string>& prefix,
                                       const std::optional<std::string>& save_path,
                                       const json::Json& payload);
// The CSV text is written byte for byte.
Result<std::string> export_history_csv(const ExportContext& context, const std::optional<std::string>& prefix,
                                       const std::optional<std::string>& save_path, std::string_view csv);
// The path exactly as given (relative to the working folder when relative); its folder is created.
Result<std::string> export_report_html(std::string_view save_path, std::string_view html);

// Writes `bytes` at the target: over the named file, or, for a generated name that is taken, under the
// first free numbered name. Answers the path written; a failure's text is the system's.
Result<std::filesystem::path> write_export(const ExportTarget& target, std::string_view bytes);

}  // namespace pathlyra::report
