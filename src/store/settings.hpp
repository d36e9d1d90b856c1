#pragma once
// The settings rows: persistence intervals, route-probe settings and live preset overrides (cached in the
// state), and the AI settings document (read on demand, never holding the service address or key).
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/records/route_probe_settings.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

inline constexpr std::string_view kPersistenceSettingsKey = "data_persistence_settings";
inline constexpr std::string_view kRouteProbeSettingsKey = "route_probe_settings";
inline constexpr std::string_view kLivePresetOverridesKey = "live_preset_overrides";

DataPersistenceSettings clamp_persistence_settings(DataPersistenceSettings settings);
// Names trimmed of Unicode white space, empty names and then empty presets dropped.
PresetProcessNames normalize_preset_overrides(PresetProcessNames names);
std::string serialize_live_preset_overrides(const PresetProcessNames& names);

// The three cached documents as start-up reads them; missing or unreadable persistence and probe rows are
// written with the defaults.
struct LoadedSettings {
    DataPersistenceSettings persistence;
    route::RouteProbeSettings probe;
    PresetProcessNames preset_overrides;
};
Result<LoadedSettings> load_cached_settings(Connection& connection);

DataPersistenceSettings get_cached_persistence_settings(DataStoreState& state);
Result<DataPersistenceSettings> set_data_persistence_settings(DataStoreState& state,
                                                              DataPersistenceSettings settings);
route::RouteProbeSettings get_cached_route_probe_settings(DataStoreState& state);
Result<route::RouteProbeSettings> set_route_probe_settings(DataStoreState& state,
                                                           route::RouteProbeSettings settings);
PresetProcessNames get_cached_live_preset_overrides(DataStoreState& state);
Result<PresetProcessNames> save_live_preset_overrides(DataStoreState& state, PresetProcessNames names);

// The stored AI settings document: {} without a row, null for a row that holds no JSON. Fails only when
// the store cannot be read.
Result<json::Json> load_ai_settings_row(DataStoreState& state);
Status save_ai_settings_row(DataStoreState& state, std::string_view settings_json);

}  // namespace pathlyra::store
