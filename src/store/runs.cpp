/*
 * Opens and closes rows of collection_runs and decides when a sampled module may write again. A
 * live or resource run is inserted as running under an id from make_run_id, and the close calls
 * later update that same row by id. Runs still marked running are closed in bulk by a single
 * statement. The run counter and the last write times sit together in the state's write_tracker,
 * so both are touched only under its lock. The throttle pairs is_module_write_due before a write
 * with mark_module_written after it.
 */
#include "store/runs.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text/ascii.hpp"
#include "store/history_db.hpp"
#include "store/settings.hpp"

namespace pathlyra::store {

namespace {

Result<std::string> create_running_run(DataStoreState& state, std::string_view module,
                                       std::string_view scene) {
    const std::int64_t start = state.now_ms();
    std::string normalised(scene_from_text(scene));
    // The identifier is taken before the connection opens, so a failed open still uses up a number.
    std::string id = make_run_id(state, module, start);
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    // The values are placed by position, so they must follow the field order of CollectionRunRow.
    // An open run has no end yet and carries its start in ended_at_ms until finish_run overwrites
    // it.
    CollectionRunRow run{
        id,    std::string(module), normalised,  "user_start", std::string(kStatusRunning), start,
        start, std::nullopt,        std::nullopt};
    if (auto inserted = insert_collection_run(*connection, run); !inserted) return fail(inserted.error());
    return id;
}

Status finish_run(DataStoreState& state, std::string_view run_id, const std::optional<std::string>& error,
                  std::string_view prefix) {
    const std::int64_t end = state.now_ms();
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    // The presence of an error decides the status, not its text: an empty message still closes the
    // run as an error. Without one, error_text is bound as NULL.
    std::string_view status = error ? kStatusError : kStatusCompleted;
    auto done = connection->run(
        "UPDATE collection_runs SET status = ?1, ended_at_ms = ?2, error_text = ?3 WHERE id = ?4", status,
        end, error, run_id);
    if (!done) return fail(std::string(prefix) + done.error());
    return {};
}

// The tables whose rows name a run; every row carries its time in ts_ms.
constexpr std::array<std::string_view, 6> kRunRowTables = {"live_snapshots",      "resource_samples",
                                                           "latency_samples",     "speed_results",
                                                           "route_trace_results", "route_probe_results"};

// SQLite's MAX over several arguments is NULL as soon as one of them is NULL, so each table
// without rows for the run falls back to started_at_ms. A run started at 1000 whose only rows are
// live snapshots up to 5000 gets MAX(1000, 5000, 1000, ...) = 5000. The plain started_at_ms in
// front keeps the end from falling before the start.
std::string close_interrupted_runs_sql() {
    std::string last_row = "started_at_ms";
    for (auto table : kRunRowTables) {
        last_row += ", COALESCE((SELECT MAX(ts_ms) FROM " + std::string(table) +
                    " WHERE run_id = collection_runs.id), started_at_ms)";
    }
    return "UPDATE collection_runs SET status = ?1, error_text = ?2, ended_at_ms = MAX(" + last_row +
           ") WHERE status = ?3";
}

std::int64_t interval_ms(DataStoreState& state, std::string_view module) {
    auto settings = get_cached_persistence_settings(state);
    std::uint64_t seconds = 6;
    if (module == "resource") seconds = settings.resourceWriteIntervalSec;
    if (module == "live") seconds = settings.liveWriteIntervalSec;
    // The clamp comes before the cast and the multiplication, so a huge setting cannot overflow: 0
    // gives 1000 ms and 90 gives 60000 ms.
    return static_cast<std::int64_t>(std::clamp<std::uint64_t>(seconds, 1, 60)) * 1000;
}

}  // namespace

std::string make_run_id(DataStoreState& state, std::string_view module, std::int64_t start_ms) {
    std::string prefix = "run_" + std::string(module) + "_" + std::to_string(start_ms) + "_";
    auto tracker = state.write_tracker.lock();
    if (!tracker) return prefix + "fallback";
    auto& seq = (*tracker)->run_seq;
    // The counter moves before it is used: with run_seq at 4, a live run started at 1000 becomes
    // run_live_1000_5. At its maximum it stays put instead of wrapping, and then only module and
    // start time tell ids apart.
    if (seq != std::numeric_limits<std::uint64_t>::max()) ++seq;
    return prefix + std::to_string(seq);
}

std::string_view scene_from_text(std::string_view scene) {
    return text::equals_ignoring_ascii_case(scene, kSceneLive) ? kSceneLive : kSceneNormal;
}

Status insert_collection_run(Connection& connection, const CollectionRunRow& run) {
    auto done = connection.run(
        "INSERT INTO collection_runs(id, module, scene, trigger, status, started_at_ms, ended_at_ms, "
        "config_json, "
        "error_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        run.id, run.module, run.scene, run.trigger, run.status, run.started_at_ms, run.ended_at_ms,
        run.config_json, run.error_text);
    if (!done) return fail("failed to insert collection_run: " + done.error());
    return {};
}

Result<std::string> create_live_run(DataStoreState& state, std::string_view scene) {
    return create_running_run(state, "live", scene);
}

Result<std::string> create_resource_run(DataStoreState& state, std::string_view scene) {
    return create_running_run(state, "resource", scene);
}

Status close_live_run(DataStoreState& state, std::string_view run_id,
                      const std::optional<std::string>& error) {
    return finish_run(state, run_id, error, "failed to finish live run: ");
}

Status close_resource_run(DataStoreState& state, std::string_view run_id,
                          const std::optional<std::string>& error) {
    return finish_run(state, run_id, error, "failed to finish resource run: ");
}

Result<int> close_interrupted_runs(Connection& connection) {
    static const std::string sql = close_interrupted_runs_sql();
    auto done = connection.run(sql, kStatusError, kRunEndedUnexpectedlyText, kStatusRunning);
    if (!done) return fail("failed to close interrupted runs: " + done.error());
    // The count belongs to the latest statement on this connection, so no other statement may come
    // between the update and this line.
    return connection.changes();
}

bool is_module_write_due(DataStoreState& state, std::string_view module, std::int64_t now_ms) {
    // The interval is fetched first, so the settings lock is already released when the tracker
    // lock is taken.
    const std::int64_t interval = interval_ms(state, module);
    auto tracker = state.write_tracker.lock();
    if (!tracker) return true;
    auto found = (*tracker)->last_write_ms.find(module);
    if (found == (*tracker)->last_write_ms.end()) return true;
    // A clock that was set back counts as no time passed, so the module waits until the clock is a
    // full interval past the last write. With an interval of 6000 and a last write at 10000, 15999
    // is not due and 16000 is.
    std::int64_t elapsed = now_ms > found->second ? now_ms - found->second : 0;
    return elapsed >= interval;
}

void mark_module_written(DataStoreState& state, std::string_view module, std::int64_t now_ms) {
    auto tracker = state.write_tracker.lock();
    if (!tracker) return;
    (*tracker)->last_write_ms.insert_or_assign(std::string(module), now_ms);
}

}  // namespace pathlyra::store
