#include "store/retention.hpp"

#include <array>
#include <string>
#include <vector>

#include "store/history_db.hpp"

namespace pathlyra::store {

namespace {

enum class Horizon { Raw, Aggregate, Ai };

struct RetentionStep {
    std::string_view table;
    std::string_view sql;
    Horizon horizon;
};

// A run still marked "running" is kept whatever its age: a long capture keeps writing under its id, and
// deleting its row would fail every later write on the foreign key. Its old sample rows still go. A
// finished run is judged by its end, so that a run longer than the horizon keeps its fresh rows.
constexpr std::array<RetentionStep, 11> kRetentionSteps = {{
    {"live_stream_metrics",
     "DELETE FROM live_stream_metrics WHERE snapshot_id IN (SELECT id FROM live_snapshots WHERE ts_ms < ?1)",
     Horizon::Raw},
    {"live_snapshots", "DELETE FROM live_snapshots WHERE ts_ms < ?1", Horizon::Raw},
    {"resource_samples", "DELETE FROM resource_samples WHERE ts_ms < ?1", Horizon::Raw},
    {"latency_samples", "DELETE FROM latency_samples WHERE ts_ms < ?1", Horizon::Raw},
    {"speed_results", "DELETE FROM speed_results WHERE ts_ms < ?1", Horizon::Raw},
    {"route_trace_results", "DELETE FROM route_trace_results WHERE ts_ms < ?1", Horizon::Raw},
    {"route_probe_results", "DELETE FROM route_probe_results WHERE ts_ms < ?1", Horizon::Raw},
    {"optical_results", "DELETE FROM optical_results WHERE ts_ms < ?1", Horizon::Raw},
    {"collection_runs",
     "DELETE FROM collection_runs WHERE COALESCE(ended_at_ms, started_at_ms) < ?1 AND status <> 'running' "
     "AND module IN ('live', 'resource', 'latency', 'speed', 'route_trace', 'route_trace_fast', "
     "'route_probe')",
     Horizon::Raw},
    {"metric_agg_1m", "DELETE FROM metric_agg_1m WHERE window_end_ms < ?1", Horizon::Aggregate},
    {"ai_sessions", "DELETE FROM ai_sessions WHERE created_at < ?1", Horizon::Ai},
}};

std::int64_t cutoff(std::int64_t now, std::int64_t horizon) {
    return now < horizon ? 0 : now - horizon;
}

struct ClearStep {
    std::string_view sql;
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

}  // namespace

Status run_data_retention(const std::string& db_path, std::int64_t now_ms) {
    auto connection = open_history_db(db_path);
    if (!connection) return fail(connection.error());
    for (const auto& step : kRetentionSteps) {
        std::int64_t horizon = step.horizon == Horizon::Raw         ? kRawHorizonMs
                               : step.horizon == Horizon::Aggregate ? kAggregateHorizonMs
                                                                    : kAiHorizonMs;
        if (auto done = connection->run(step.sql, cutoff(now_ms, horizon)); !done) {
            return fail("cleanup " + std::string(step.table) + " failed: " + done.error());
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
    (void)run_data_retention(state.db_path, now);
}

Status clear_all_history(const std::string& db_path) {
    return run_clear_steps(db_path, {},
                           {
                               {"DELETE FROM collection_runs WHERE module IN ('live', 'resource', 'latency', "
                                "'speed', 'route_trace', "
                                "'route_trace_fast', 'route_probe')",
                                "failed to clear collection runs: "},
                               {"DELETE FROM metric_agg_1m", "failed to clear aggregates: "},
                               {"DELETE FROM ai_sessions", "failed to clear ai sessions: "},
                               {"DELETE FROM optical_results", "failed to clear optical results: "},
                           });
}

Status clear_module_history(const std::string& db_path, std::string_view module) {
    std::string name(module);
    if (module == "ai")
        return run_clear_steps(db_path, module,
                               {{"DELETE FROM ai_sessions", "failed to clear ai sessions: "}});
    if (module == "optical") {
        return run_clear_steps(db_path, module,
                               {{"DELETE FROM optical_results", "failed to clear optical results: "}});
    }
    if (module == "route_trace") {
        // Route traces are stored under "route_trace_fast"; clearing the route history takes them too.
        return run_clear_steps(
            db_path, module,
            {{"DELETE FROM collection_runs WHERE module IN ('route_trace', 'route_trace_fast', "
              "'route_probe')",
              "failed to clear route trace runs: "}});
    }
    if (module == "live" || module == "speed" || module == "latency" || module == "resource") {
        return run_clear_steps(
            db_path, module,
            {{"DELETE FROM collection_runs WHERE module = ?1", "failed to clear " + name + " runs: ", true},
             {"DELETE FROM metric_agg_1m WHERE module = ?1",
              "failed to clear " + name + " aggregates: ", true}});
    }
    return fail("unknown module: " + name);
}

}  // namespace pathlyra::store
