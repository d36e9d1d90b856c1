/*
 * Stores a finished route trace or probe as a collection run with its detail rows. Both savers
 * first call open_route_run, which may run retention and then builds the run row in memory. They
 * then insert the run, the result and, for a trace, its hops inside one write_in_transaction call,
 * and return the run id only if that succeeded. An outcome that carries an error is still saved,
 * with the error status on its run.
 */
#include "store/route_writers.hpp"

#include "core/json/json.hpp"
#include "store/retention.hpp"
#include "store/runs.hpp"
#include "store/write_transaction.hpp"

namespace pathlyra::store {

namespace {

std::string run_config_json(std::string_view mode, std::string_view target) {
    json::TextWriter writer;
    writer.begin_object();
    writer.key("mode");
    writer.string(mode);
    writer.key("target");
    writer.string(target);
    writer.end_object();
    // Taking the text from the moved writer uses it up, so this must be its last use.
    return std::move(writer).text();
}

// An end before the start counts as 0, while 1'000 to 4'500 gives 3'500. Only the duration column
// is clamped; the run row keeps the end time as given.
std::int64_t duration_ms(std::int64_t start, std::int64_t end) {
    return end < start ? 0 : end - start;
}

// Retention first, then the run row of a route write: its id carries the measurement's start, not "now".
template <class Outcome>
CollectionRunRow open_route_run(DataStoreState& state, std::string_view module, std::string_view mode,
                                const Outcome& outcome) {
    // Must come before the write transaction opens: retention deletes over a connection of its
    // own, and SQLite lets only one connection write at a time. Its failure is not reported, so
    // the save goes on.
    maybe_run_retention(state);
    // The status depends on the error text alone; a trace that never reached its target is still
    // completed.
    return CollectionRunRow{make_run_id(state, module, outcome.start_ms),
                            std::string(module),
                            std::string(scene_from_text(outcome.scene)),
                            "user_start",
                            std::string(outcome.error ? kStatusError : kStatusCompleted),
                            outcome.start_ms,
                            outcome.end_ms,
                            run_config_json(mode, outcome.target),
                            outcome.error};
}

}  // namespace

Result<std::string> save_route_trace_result(DataStoreState& state, const RouteTraceOutcome& trace) {
    // The module name must stay listed in kRunModules of the retention code, or neither ageing out
    // nor clearing would find these runs.
    const auto run = open_route_run(state, "route_trace_fast", "fast", trace);
    const std::string& run_id = run.id;
    // The result row takes the scene from the run, not from the raw outcome, so that both rows
    // hold the same text.
    const std::string& scene = run.scene;
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        // The run goes in first because the rows below refer to its id.
        if (auto inserted = insert_collection_run(connection, run); !inserted) return inserted;
        // total_hops is the number of entries, not the highest hop index: hops 1, 2 and 5 store 3.
        // An empty list stores 0 and adds no hop rows.
        auto result =
            run_prefixed(connection, "failed to insert route_trace_results: ",
                         "INSERT INTO route_trace_results(run_id, ts_ms, target, total_hops, reached, "
                         "duration_ms, scene) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                         run_id, trace.start_ms, trace.target, static_cast<std::uint64_t>(trace.hops.size()),
                         trace.reached, duration_ms(trace.start_ms, trace.end_ms), scene);
        if (!result) return result;
        for (const auto& hop : trace.hops) {
            auto row =
                run_prefixed(connection, "failed to insert route_trace_hops: ",
                             "INSERT INTO route_trace_hops(run_id, hop_idx, address, rtt_avg_ms, "
                             "rtt_samples_json, timeout_count, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                             run_id, hop.hop, hop.address, hop.avg_ms, json::to_text(hop.rtt_samples_ms),
                             static_cast<int>(hop.timeout_count), hop.status);
            // One failed hop gives up the whole transaction, the run and result rows included.
            if (!row) return row;
        }
        return {};
    });
    if (!written) return fail(written.error());
    return run_id;
}

Result<std::string> save_route_probe_result(DataStoreState& state, const RouteProbeOutcome& probe) {
    const auto run = open_route_run(state, "route_probe", "precise", probe);
    const std::string& run_id = run.id;
    const std::string& scene = run.scene;
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        if (auto inserted = insert_collection_run(connection, run); !inserted) return inserted;
        // A probe has no rows per hop: its paths and anomalies arrive as finished JSON text and
        // are stored in this one row. The values are bound by position, so their order must match
        // the column list.
        return run_prefixed(
            connection, "failed to insert route_probe_results: ",
            "INSERT INTO route_probe_results(run_id, ts_ms, target, dest_ip, paths_count, unique_paths, "
            "avg_quality_score, min_quality_score, stable_paths, unstable_paths, reached, duration_ms, "
            "scene, "
            "paths_json, anomalies_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
            "?14, ?15)",
            run_id, probe.start_ms, probe.target, probe.dest_ip, probe.paths_count, probe.unique_paths,
            probe.stats.avg_quality_score, probe.stats.min_quality_score, probe.stats.stable_paths,
            probe.stats.unstable_paths, probe.reached, duration_ms(probe.start_ms, probe.end_ms), scene,
            probe.paths_json, probe.anomalies_json);
    });
    if (!written) return fail(written.error());
    return run_id;
}

}  // namespace pathlyra::store
