#pragma once
// Collection runs: run identifiers, the scene value, the shared run insert, the long live and resource
// runs, and the write throttle of the sampled modules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "store/data_store_state.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

inline constexpr std::string_view kSceneLive = "live";
inline constexpr std::string_view kSceneNormal = "normal";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusError = "error";

// The error of a run that its process left "running" when it stopped; the next start-up sets it.
inline constexpr std::string_view kRunEndedUnexpectedlyText =
    "ended unexpectedly: the program stopped before the run finished";

// "run_<module>_<start_ms>_<seq>"; "fallback" in place of the sequence when the tracker lock is poisoned.
std::string make_run_id(DataStoreState& state, std::string_view module, std::int64_t start_ms);

// "live" for the four letters of live in any ASCII case, "normal" for every other text.
std::string_view scene_from_text(std::string_view scene);

struct CollectionRunRow {
    std::string id;
    std::string module;
    std::string scene;
    std::string trigger;
    std::string status;
    std::int64_t started_at_ms = 0;
    std::int64_t ended_at_ms = 0;
    std::optional<std::string> config_json;
    std::optional<std::string> error_text;
};

// Runs on the caller's connection (inside its transaction, if any).
Status insert_collection_run(Connection& connection, const CollectionRunRow& run);

Result<std::string> create_live_run(DataStoreState& state, std::string_view scene);
Result<std::string> create_resource_run(DataStoreState& state, std::string_view scene);
Status close_live_run(DataStoreState& state, std::string_view run_id,
                      const std::optional<std::string>& error);
Status close_resource_run(DataStoreState& state, std::string_view run_id,
                          const std::optional<std::string>& error);

// At start-up, before this process opens a run: closes every run still marked running as an error run
// that ended at its latest row (at its start when it has none), so that retention can take it in time.
// Answers how many were closed.
Result<int> close_interrupted_runs(Connection& connection);

bool is_module_write_due(DataStoreState& state, std::string_view module, std::int64_t now_ms);
void mark_module_written(DataStoreState& state, std::string_view module, std::int64_t now_ms);

}  // namespace pathlyra::store
