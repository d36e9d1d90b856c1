/*
 * Keeps settings as JSON texts in app_settings, one row per key, with copies of three of them in
 * the shared state. Loading reads those three documents through one connection and hands them back
 * in a LoadedSettings; it does not fill the caches itself. The getters answer from the caches
 * alone, without touching the database. The setters tidy the value, store it and only then replace
 * the cached copy, so memory never runs ahead of the file. The AI settings have no cache here and
 * are read and written directly.
 */
#include "store/settings.hpp"

#include <algorithm>
#include <optional>

#include "core/text/white_space.hpp"
#include "store/history_db.hpp"

namespace pathlyra::store {

namespace {

constexpr std::string_view kUpsertSetting =
    "INSERT INTO app_settings(key, value_json) VALUES (?1, ?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json";
// A row another program stored since it was read stands: programs may open one history file together.
constexpr std::string_view kInsertSettingUnlessPresent =
    "INSERT INTO app_settings(key, value_json) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING";
constexpr std::string_view kSelectSetting = "SELECT value_json FROM app_settings WHERE key = ?1";
constexpr std::string_view kAiSettingsKey = "ai_settings";

// The stored text of a settings row: absent when there is no row; a value that is not text reads as an
// unreadable document. The two error texts separate a failed prepare from a failed query.
struct StoredRow {
    // text is set only when found is true, which lets callers that need just the text test it
    // alone. A row that is found but has no text is the case that load_or_repair overwrites.
    bool found = false;
    std::optional<std::string> text;
};

Result<StoredRow> read_setting(Connection& connection, std::string_view key, std::string_view prepare_prefix,
                               std::string_view query_prefix) {
    auto statement = connection.prepare(kSelectSetting);
    if (!statement) return fail(std::string(prepare_prefix) + statement.error());
    // A failed bind is reported under the query text; only a failed prepare gets the other one.
    if (auto bound = statement->bind(1, key); !bound) return fail(std::string(query_prefix) + bound.error());
    auto stepped = statement->step();
    if (!stepped) return fail(std::string(query_prefix) + stepped.error());
    if (*stepped == StepResult::Done) return StoredRow{};
    auto text = statement->text(0);
    // A value that cannot be read as text is not passed on as an error: the row counts as found,
    // so the caller can repair or ignore it.
    return StoredRow{true, text ? std::optional<std::string>(std::move(*text)) : std::nullopt};
}

struct DocumentTexts {
    // load_cached_settings fills these by position, so a change of order here must be made there
    // too.
    std::string_view prepare_failed, query_failed, insert_failed, repair_failed;
};

// The start-up rule shared by the persistence and probe documents: insert the defaults when the row is
// missing, overwrite an unreadable row with them, and tidy a readable one in memory only. When another
// program stored the missing row first, that row is the one read.
template <class T, class Tidy>
Result<T> load_or_repair(Connection& connection, std::string_view key, const DocumentTexts& texts,
                         Tidy tidy) {
    auto row = read_setting(connection, key, texts.prepare_failed, texts.query_failed);
    if (!row) return fail(row.error());
    if (row->found && row->text) {
        // The tidied value is not written back: a stored interval of 90 loads as 60 while the row
        // keeps 90 until a setter saves. Text that does not parse falls through to the defaults
        // below.
        if (auto parsed = json::from_text<T>(*row->text)) return tidy(std::move(*parsed));
    }
    const T defaults{};
    std::string text = json::to_text(defaults);
    // A row was there but could not be used, so the write must replace it. The insert further down
    // would leave it untouched.
    if (row->found) {
        if (auto repaired = connection.run(kUpsertSetting, key, text); !repaired)
            return fail(std::string(texts.repair_failed) + repaired.error());
        return defaults;
    }
    if (auto inserted = connection.run(kInsertSettingUnlessPresent, key, text); !inserted)
        return fail(std::string(texts.insert_failed) + inserted.error());
    // The insert also succeeds when it stored nothing because another program was faster, so the
    // row is read again to learn whose value stands.
    auto stored = read_setting(connection, key, texts.prepare_failed, texts.query_failed);
    if (!stored) return fail(stored.error());
    if (stored->text) {
        if (auto parsed = json::from_text<T>(*stored->text)) return tidy(std::move(*parsed));
    }
    // Reached when the row read back is gone or unreadable. The defaults then serve in memory
    // only, and the next load that finds a broken row repairs it.
    return defaults;
}

Status upsert_setting(const std::string& db_path, std::string_view key, const std::string& text,
                      std::string_view prefix) {
    auto connection = open_history_db(db_path);
    if (!connection) return fail(connection.error());
    if (auto saved = connection->run(kUpsertSetting, key, text); !saved) {
        return fail(std::string(prefix) + saved.error());
    }
    return {};
}

template <class T>
void replace_cache(Guarded<T>& cache, const T& value) {
    // When the lock cannot be had, the cache keeps its old value without an error; the setters
    // have already stored the new one by then.
    if (auto guard = cache.lock()) **guard = value;
}

template <class T>
T read_cache(Guarded<T>& cache, T fallback) {
    // The value is copied out under the lock, so callers work on their own copy and hold no lock
    // while they use it.
    if (auto guard = cache.lock()) return **guard;
    return fallback;
}

}  // namespace

// Both intervals are held to 1 to 60 seconds, so 0 becomes 1 and 90 becomes 60. interval_ms in
// runs.cpp applies the same range again, and the two should change together.
DataPersistenceSettings clamp_persistence_settings(DataPersistenceSettings settings) {
    settings.liveWriteIntervalSec = std::clamp<std::uint64_t>(settings.liveWriteIntervalSec, 1, 60);
    settings.resourceWriteIntervalSec = std::clamp<std::uint64_t>(settings.resourceWriteIntervalSec, 1, 60);
    return settings;
}

// Builds a new map from trimmed names and drops blank names and presets left with none: {"a": [" x
// ", " "], "b": []} becomes {"a": ["x"]}. Preset keys are not trimmed, and repeated names in a
// list stay.
PresetProcessNames normalize_preset_overrides(PresetProcessNames names) {
    PresetProcessNames kept;
    for (auto& [preset, list] : names) {
        std::vector<std::string> trimmed;
        for (const auto& name : list) {
            auto inner = text::trim(name);
            if (!inner.empty()) trimmed.emplace_back(inner);
        }
        if (!trimmed.empty()) kept.emplace(preset, std::move(trimmed));
    }
    return kept;
}

std::string serialize_live_preset_overrides(const PresetProcessNames& names) {
    // The map is wrapped in LivePresetOverrides because load_cached_settings parses the row as
    // that type.
    return json::to_text(LivePresetOverrides{names});
}

Result<LoadedSettings> load_cached_settings(Connection& connection) {
    LoadedSettings loaded;
    auto persistence = load_or_repair<DataPersistenceSettings>(
        connection, kPersistenceSettingsKey,
        {"failed to prepare settings query: ", "failed to query settings: ",
         "failed to insert default settings: ", "failed to repair settings: "},
        clamp_persistence_settings);
    // A database failure ends the load with no partial result. Unreadable content is not such a
    // failure and gives defaults.
    if (!persistence) return fail(persistence.error());
    loaded.persistence = *persistence;

    auto probe = load_or_repair<route::RouteProbeSettings>(
        connection, kRouteProbeSettingsKey,
        {"failed to query probe settings: ", "failed to query probe settings: ",
         "failed to insert default probe settings: ", "failed to repair probe settings: "},
        route::normalize_route_probe_settings);
    if (!probe) return fail(probe.error());
    loaded.probe = *probe;

    constexpr std::string_view overrides_failed = "failed to query live preset overrides: ";
    auto overrides = read_setting(connection, kLivePresetOverridesKey, overrides_failed, overrides_failed);
    if (!overrides) return fail(overrides.error());
    // Unlike the two documents above, this row is neither created nor repaired: when it is missing
    // or unreadable, the overrides simply stay empty.
    if (overrides->text) {
        if (auto parsed = json::from_text<LivePresetOverrides>(*overrides->text)) {
            loaded.preset_overrides = normalize_preset_overrides(std::move(parsed->customProcessNames));
        }
    }
    return loaded;
}

// The throttle asks for this on each due check, so it must stay a plain cache read.
DataPersistenceSettings get_cached_persistence_settings(DataStoreState& state) {
    return read_cache(state.persistence_settings, DataPersistenceSettings{});
}

Result<DataPersistenceSettings> set_data_persistence_settings(DataStoreState& state,
                                                              DataPersistenceSettings settings) {
    settings = clamp_persistence_settings(settings);
    if (auto saved = upsert_setting(state.db_path, kPersistenceSettingsKey, json::to_text(settings),
                                    "failed to save settings: ");
        !saved) {
        return fail(saved.error());
    }
    // Reached only after the row is stored, so a failed save leaves the previous settings in
    // force. The clamped value is returned to show the caller what was really kept.
    replace_cache(state.persistence_settings, settings);
    return settings;
}

route::RouteProbeSettings get_cached_route_probe_settings(DataStoreState& state) {
    return read_cache(state.probe_settings, route::RouteProbeSettings{});
}

Result<route::RouteProbeSettings> set_route_probe_settings(DataStoreState& state,
                                                           route::RouteProbeSettings settings) {
    settings = route::normalize_route_probe_settings(std::move(settings));
    // load_cached_settings reads this row back with json::from_text, so the text written here must
    // stay in a form that it accepts.
    if (auto saved = upsert_setting(state.db_path, kRouteProbeSettingsKey,
                                    route::serialize_route_probe_settings(settings),
                                    "failed to save probe settings: ");
        !saved) {
        return fail(saved.error());
    }
    replace_cache(state.probe_settings, settings);
    return settings;
}

PresetProcessNames get_cached_live_preset_overrides(DataStoreState& state) {
    return read_cache(state.preset_overrides, PresetProcessNames{});
}

Result<PresetProcessNames> save_live_preset_overrides(DataStoreState& state, PresetProcessNames names) {
    // The given map replaces the stored one as a whole and is not merged: a preset missing from it
    // loses its override, and an empty map clears them all.
    names = normalize_preset_overrides(std::move(names));
    if (auto saved =
            upsert_setting(state.db_path, kLivePresetOverridesKey, serialize_live_preset_overrides(names),
                           "failed to save live preset overrides: ");
        !saved) {
        return fail(saved.error());
    }
    replace_cache(state.preset_overrides, names);
    return names;
}

Result<json::Json> load_ai_settings_row(DataStoreState& state) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    constexpr std::string_view failed = "failed to read AI settings: ";
    auto row = read_setting(*connection, kAiSettingsKey, failed, failed);
    if (!row) return fail(row.error());
    // No row means nothing was saved yet and gives an empty object, whereas an unreadable row
    // gives a default-built Json value.
    if (!row->found) return json::Json::object();
    // A row that holds no JSON is no fault of the store: the load reads it as it reads any other value.
    if (!row->text) return json::Json();
    auto parsed = json::parse(*row->text);
    return parsed ? std::move(*parsed) : json::Json();
}

Status save_ai_settings_row(DataStoreState& state, std::string_view settings_json) {
    // Text that does not parse is refused before the database is opened, so the stored row stays
    // as it was. What gets stored is the parsed value dumped again, not the caller's own text.
    auto value = json::parse(settings_json);
    if (!value) return fail(value.error());
    // The service address and key live in memory only; they never reach the file.
    if (value->is_object()) {
        for (auto key : {"apiUrl", "apiKey"}) value->erase(key);
    }
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    // The key is spelled out in the statement and must stay equal to kAiSettingsKey, which
    // load_ai_settings_row uses to find the row.
    return connection->run("INSERT OR REPLACE INTO app_settings (key, value_json) VALUES ('ai_settings', ?1)",
                           json::dump(*value));
}

}  // namespace pathlyra::store
