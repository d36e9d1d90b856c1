#include "store/retention.hpp"

#include <array>
#include <string>
#include <vector>

#include "store/history_db.hpp"

namespace pathlyra::store {

namespace {

enum class Horizon { raw, aggregate, ai };

// What each part of the history is and how it goes: the horizon that ages its rows out, and the name under
// which the history page clears it. Retention and both clearing operations are driven by these two tables.
//
// Measurement modules keep their rows under collection runs; clearing a module deletes its runs (their
// rows follow by cascade) and its aggregates. One name may cover several stored run modules.
struct RunModule {
    std::string_view name;            // as db_clear_module takes it
    std::string_view stored_modules;  // the collection_runs.module values, as an SQL list
    std::string_view label;           // in "failed to clear <label> runs: "
};
constexpr std::array<RunModule, 5> kRunModules = {{
    {"live", "'live'", "live"},
    {"resource", "'resource'", "resource"},
    {"latency", "'latency'", "latency"},
    {"speed", "'speed'", "speed"},
    // Route traces are stored under "route_trace_fast"; clearing the route history takes them and probes too.
    {"route_trace", "'route_trace', 'route_trace_fast', 'route_probe'", "route trace"},
}};

// Tables that no run owns, each cleared whole under its own name.
struct StandaloneTable {
    std::string_view name;  // as db_clear_module takes it
    std::string_view table;
    std::string_view label;  // in "failed to clear <label>: "
};
constexpr std::array<StandaloneTable, 2> kStandaloneTables = {{
    {"ai", "ai_sessions", "ai sessions"},
    {"optical", "optical_results", "optical results"},
}};

// Every stored run module of kRunModules, as one SQL list.
std::string all_run_modules() {
    std::string list;
    for (const auto& module : kRunModules)
        list += (list.empty() ? "" : ", ") + std::string(module.stored_modules);
    return list;
}

struct RetentionStep {
    std::string table;
    std::string sql;
    Horizon horizon;
};

// A run still marked "running" is kept whatever its age: a long capture keeps writing under its id, and
// deleting its row would fail every later write on the foreign key. Its old sample rows still go. A
// finished run is judged by its end, so that a run longer than the horizon keeps its fresh rows.
std::vector<RetentionStep> retention_steps() {
    std::vector<RetentionStep> steps = {
        {"live_stream_metrics",
         "DELETE FROM live_stream_metrics WHERE snapshot_id IN (SELECT id FROM live_snapshots WHERE ts_ms < "
         "?1)",
         Horizon::raw},
    };
    for (std::string_view table : {"live_snapshots", "resource_samples", "latency_samples", "speed_results",
                                   "route_trace_results", "route_probe_results", "optical_results"}) {
        steps.push_back(
            {std::string(table), "DELETE FROM " + std::string(table) + " WHERE ts_ms < ?1", Horizon::raw});
    }
    steps.push_back(
        {"collection_runs",
         "DELETE FROM collection_runs WHERE COALESCE(ended_at_ms, started_at_ms) < ?1 AND status <> "
         "'running' AND module IN (" +
             all_run_modules() + ")",
         Horizon::raw});
    steps.push_back(
        {"metric_agg_1m", "DELETE FROM metric_agg_1m WHERE window_end_ms < ?1", Horizon::aggregate});
    steps.push_back({"ai_sessions", "DELETE FROM ai_sessions WHERE created_at < ?1", Horizon::ai});
    return steps;
}

std::int64_t horizon_ms(Horizon horizon) {
    switch (horizon) {
        case Horizon::raw:
            return kRawHorizonMs;
        case Horizon::aggregate:
            return kAggregateHorizonMs;
        case Horizon::ai:
            return kAiHorizonMs;
    }
    return kRawHorizonMs;
}

std::int64_t cutoff(std::int64_t now, std::int64_t horizon) {
    return now < horizon ? 0 : now - horizon;
}

struct ClearStep {
    std::string sql;
    std::string prefix;
    bool binds_module = false;
};

Status run_clear_steps(const std::string& db_path, std::string_view module,
                       const std::vector<ClearStep>& steps) {
    auto connection = open_history_db(db_path);
    if (!connection) return fail(connection.error());
    for (const auto& step : steps) {
        auto done = step.binds_module ? connection->run(step.sql, module) : connection->run(step.sql);
        if (!done) return fail(step.prefix + done.error());
    }
    return {};
}

// Tables whose rows hang off a collection run.
constexpr std::array<std::string_view, 6> kRunRowTables = {"live_snapshots",      "resource_samples",
                                                           "latency_samples",     "speed_results",
                                                           "route_trace_results", "route_probe_results"};

// Clearing runs of the listed modules. A run still "running" keeps its row, so that the samples it writes
// next still find it; the rows it wrote so far go like every other run's.
std::vector<ClearStep> clear_runs_steps(const std::string& stored_modules, const std::string& label) {
    const std::string prefix = "failed to clear " + label + ": ";
    std::vector<ClearStep> steps;
    for (std::string_view table : kRunRowTables) {
        steps.push_back({"DELETE FROM " + std::string(table) +
                             " WHERE run_id IN (SELECT id FROM collection_runs WHERE status = 'running' AND "
                             "module IN (" +
                             stored_modules + "))",
                         prefix});
    }
    steps.push_back(
        {"DELETE FROM collection_runs WHERE status <> 'running' AND module IN (" + stored_modules + ")",
         prefix});
    return steps;
}

ClearStep clear_standalone(const StandaloneTable& table) {
    return {"DELETE FROM " + std::string(table.table), "failed to clear " + std::string(table.label) + ": "};
}

}  // namespace

Status run_data_retention(const DataStoreState& state, std::int64_t now_ms) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    for (const auto& step : retention_steps()) {
        if (auto done = connection->run(step.sql, cutoff(now_ms, horizon_ms(step.horizon))); !done) {
            return fail("cleanup " + step.table + " failed: " + done.error());
        }
    }
    return {};
}

void maybe_run_retention(DataStoreState& state) {
    const std::int64_t now = state.now_ms();
    {
        auto tracker = state.write_tracker.lock();
        if (!tracker) return;
        auto& last = (*tracker)->last_retention_ms;
        std::int64_t elapsed = now > last ? now - last : 0;
        if (elapsed < kRetentionIntervalMs) return;
        last = now;  // reserved before the run, so concurrent writers do not start another
    }
    (void)run_data_retention(state, now);
}

Status clear_all_history(const DataStoreState& state) {
    std::vector<ClearStep> steps = clear_runs_steps(all_run_modules(), "collection runs");
    steps.push_back({"DELETE FROM metric_agg_1m", "failed to clear aggregates: "});
    for (const auto& table : kStandaloneTables) steps.push_back(clear_standalone(table));
    return run_clear_steps(state.db_path, {}, steps);
}

Status clear_module_history(const DataStoreState& state, std::string_view module) {
    const std::string name(module);
    for (const auto& table : kStandaloneTables) {
        if (table.name == module) return run_clear_steps(state.db_path, module, {clear_standalone(table)});
    }
    for (const auto& run_module : kRunModules) {
        if (run_module.name != module) continue;
        const std::string label(run_module.label);
        auto steps = clear_runs_steps(std::string(run_module.stored_modules), label + " runs");
        // A name that covers several stored modules has no aggregates of its own.
        if (run_module.stored_modules == "'" + name + "'") {
            steps.push_back({"DELETE FROM metric_agg_1m WHERE module = ?1",
                             "failed to clear " + label + " aggregates: ", true});
        }
        return run_clear_steps(state.db_path, module, steps);
    }
    return fail(std::string(kUnknownModulePrefix) + name);
}

}  // namespace pathlyra::store
