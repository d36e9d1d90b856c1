#pragma once
// The managed handle of the history store: where the database lives, the write-throttle times, the run
// sequence and the cached settings documents. One per process, shared by reference.
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/json/record.hpp"
#include "core/records/route_probe_settings.hpp"

namespace pathlyra::store {

// The write intervals of the live and resource throttles, in seconds (1 to 60 once clamped).
struct DataPersistenceSettings {
    std::uint64_t liveWriteIntervalSec = 10;
    std::uint64_t resourceWriteIntervalSec = 6;

    bool operator==(const DataPersistenceSettings&) const = default;
};

constexpr auto json_record(std::type_identity<DataPersistenceSettings>) {
    using namespace pathlyra::json;
    using S = DataPersistenceSettings;
    return record<S>("DataPersistenceSettings", field("liveWriteIntervalSec", &S::liveWriteIntervalSec),
                     field("resourceWriteIntervalSec", &S::resourceWriteIntervalSec));
}

// Process names added by the user to live presets, by preset ID (ordered by bytes).
using PresetProcessNames = std::map<std::string, std::vector<std::string>>;

struct LivePresetOverrides {
    PresetProcessNames customProcessNames;
};

constexpr auto json_record(std::type_identity<LivePresetOverrides>) {
    using namespace pathlyra::json;
    return record<LivePresetOverrides>("LivePresetOverrides",
                                       field("customProcessNames", &LivePresetOverrides::customProcessNames));
}

struct WriteTracker {
    std::map<std::string, std::int64_t, std::less<>> last_write_ms;  // by module
    std::int64_t last_retention_ms = 0;
    std::uint64_t run_seq = 0;
};

// Lock order: none; no operation holds two of these locks, and none is held while a statement runs.
struct DataStoreState {
    DataStoreState(std::string path, const Clock& time = system_clock())
        : db_path(std::move(path)), clock(&time) {}

    std::string db_path;
    Guarded<WriteTracker> write_tracker;
    Guarded<DataPersistenceSettings> persistence_settings;
    Guarded<route::RouteProbeSettings> probe_settings;
    Guarded<PresetProcessNames> preset_overrides;
    const Clock* clock;

    std::int64_t now_ms() const { return clock->now_ms(); }
};

}  // namespace pathlyra::store
