#pragma once
#include "command/registry.hpp"
#include "report/export_paths.hpp"

namespace pathlyra::report {

// What the export commands read from outside; tests hand their own folders and clock.
struct ReportSettings {
    ExportContext files;
};

// Adds the export commands.
void install(command::Registry& registry, const command::Setup& setup);
void install(command::Registry& registry, ReportSettings settings);

}  // namespace pathlyra::report
