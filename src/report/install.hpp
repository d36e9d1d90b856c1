#pragma once
#include "command/registry.hpp"
#include "report/export_paths.hpp"
#include "report/pdf_export.hpp"

namespace pathlyra::report {

// What the export commands read from outside; tests hand their own folders, browsers and timings.
struct ReportSettings {
    ExportContext files;
    PdfExportSettings pdf;
};

// Adds the four export commands.
void install(command::Registry& registry, const command::Setup& setup);
void install(command::Registry& registry, ReportSettings settings);

}  // namespace pathlyra::report
