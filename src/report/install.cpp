#include "report/install.hpp"

#include "command/declare.hpp"
#include "core/log.hpp"
#include "report/export_failure.hpp"
#include "report/file_exports.hpp"

namespace pathlyra::report {

namespace {

// The page is told in the staff's words; the log keeps the export's own text.
Result<std::string> told_to_staff(Result<std::string> answer) {
    if (answer) return answer;
    log::warn("export failed: {}", answer.error());
    return fail(export_failure_text(answer.error()));
}

}  // namespace

void install(command::Registry& registry, const command::Setup& setup) {
    ReportSettings settings;
    settings.files.clock = setup.clock;
    install(registry, std::move(settings));
}

void install(command::Registry& registry, ReportSettings settings) {
    using namespace command;
    using enum command::Mode;
    auto shared = std::make_shared<const ReportSettings>(std::move(settings));
    // Exports write files and may wait a minute for the browser: the long lane, so a stop never waits. Each
    // carries a whole report, the one argument that takes the large limit.
    add(registry, "export_history_csv", sync_long, arg<std::optional<std::string>>("filenamePrefix"),
        arg<std::optional<std::string>>("savePath"), arg<std::string>("csvContent", kReportArgumentBytes),
        [shared](std::optional<std::string> prefix, std::optional<std::string> save_path, std::string csv) {
            return told_to_staff(export_history_csv(shared->files, prefix, save_path, csv));
        });
    add(registry, "export_report_html", sync_long, arg<std::string>("savePath"),
        arg<std::string>("htmlContent", kReportArgumentBytes), [](std::string save_path, std::string html) {
            return told_to_staff(export_report_html(save_path, html));
        });
    add(registry, "export_report_json", sync_long, arg<std::optional<std::string>>("filenamePrefix"),
        arg<std::optional<std::string>>("savePath"), arg<json::Json>("payload", kReportArgumentBytes),
        [shared](std::optional<std::string> prefix, std::optional<std::string> save_path,
                 json::Json payload) {
            return told_to_staff(export_report_json(shared->files, prefix, save_path, payload));
        });
    add(registry, "export_report_pdf", sync_long, arg<std::string>("savePath"),
        arg<std::string>("htmlContent", kReportArgumentBytes),
        [shared](std::string save_path, std::string html) {
            return told_to_staff(export_report_pdf(shared->pdf, save_path, html));
        });
}

}  // namespace pathlyra::report
