#pragma once
// The preset commands: which presets are enabled, their status, and the user's extra process names.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "live/live_environment.hpp"
#include "live/live_records.hpp"
#include "live/live_stream_state.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::live {

Status set_enabled_presets(LiveStreamState& state, const std::vector<std::string>& ids);
Result<std::vector<records::PresetStatus>> get_preset_status(LiveStreamState& state,
                                                             const LiveEnvironment& environment);
Result<store::LivePresetOverrides> set_live_preset_overrides(LiveStreamState& state,
                                                             store::DataStoreState& store,
                                                             store::LivePresetOverrides overrides);

// What preset discovery would work with for these names; changes nothing.
Result<records::EndpointDebugReport> scan_process_endpoints(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names);

}  // namespace pathlyra::live
