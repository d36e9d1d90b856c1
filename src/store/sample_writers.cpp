/*
 * Writes finished measurements into the history database, most of them through
 * write_in_transaction. Those savers let retention run first, then read the store's clock, and
 * build their rows inside a callback that reports the first failure. Speed and latency results
 * bring their own completed run, while live and resource rows join a run the caller opened earlier
 * and pass the throttle in runs.cpp. A module is marked as written only after its transaction
 * succeeded, so a failed write does not delay the next attempt. A speed test that failed outright
 * takes a shorter path with a single run row.
 */
#include "store/sample_writers.hpp"

#include "store/retention.hpp"
#include "store/runs.hpp"
#include "store/write_transaction.hpp"

namespace pathlyra::store {

namespace {

// The run is recorded after the measurement is over, so it starts and ends at the same moment and
// is completed from the beginning; close_interrupted_runs, which looks for running rows, passes it
// by. The id is taken by value because the callers still need theirs for the result rows.
CollectionRunRow completed_poll_run(std::string id, std::string_view module, std::string_view scene,
                                    std::int64_t now) {
    return CollectionRunRow{std::move(id),
                            std::string(module),
                            std::string(scene),
                            "module_poll",
                            std::string(kStatusCompleted),
                            now,
                            now,
                            std::nullopt,
                            std::nullopt};
}

// A result that carries why its site was not measured sent it no request.
std::string_view latency_status(const records::LatencySiteResult& site) {
    // The error is tested first, so it decides the status whatever loss figure the result also
    // carries.
    if (site.error) return kLatencyUnmeasuredStatus;
    // Partial loss still counts as ok: 99.9 percent gives "ok", 100 gives the lost status.
    return site.packet_loss_pct >= 100.0 ? kLatencyLostStatus : "ok";
}

}  // namespace

Result<std::int64_t> insert_optical_result(DataStoreState& state, const std::optional<std::string>& public_ip,
                                           const std::optional<std::string>& port, std::string_view status,
                                           OpticalMetrics metrics, std::string_view raw_json) {
    maybe_run_retention(state);
    const std::int64_t now = state.now_ms();
    std::int64_t row_id = 0;
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        auto done = run_prefixed(
            connection, "failed to insert optical_results: ",
            "INSERT INTO optical_results(ts_ms, public_ip, port, status, optical_power_rx, optical_power_tx, "
            "attenuation_up_db, attenuation_down_db, rate_down_mbps, rate_up_mbps, error_code, "
            "error_message, "
            "raw_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            now, public_ip, port, status, metrics.optical_power_rx, metrics.optical_power_tx,
            metrics.attenuation_up_db, metrics.attenuation_down_db, metrics.rate_down_mbps,
            metrics.rate_up_mbps, metrics.error_code, metrics.error_message, raw_json);
        // The id has to be read here, on the connection that did the insert and while it is still
        // open. After a failed insert the number means nothing, but then done carries the failure
        // and the caller never sees row_id.
        row_id = connection.last_insert_rowid();
        return done;
    });
    if (!written) return fail(written.error());
    return row_id;
}

Result<bool> save_speed_result(DataStoreState& state, std::string_view scene,
                               const records::SpeedTestResult& result) {
    maybe_run_retention(state);
    const std::int64_t now = state.now_ms();
    std::string_view normalised = scene_from_text(scene);
    std::string run_id = make_run_id(state, "speed", now);
    // The JSON text is built before the transaction begins, so the database is not held while the
    // result is serialised.
    std::string raw_json = json::to_text(result);
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        // The run row and the result row share one id and one time, and the run goes in first.
        // Returning its failure here skips the result insert, so no result is stored for a run
        // that does not exist.
        if (auto run =
                insert_collection_run(connection, completed_poll_run(run_id, "speed", normalised, now));
            !run) {
            return run;
        }
        // The target is a literal NULL, so from there on the placeholder numbers lag one behind
        // the column positions: download_mbps is the fourth column but ?3.
        return run_prefixed(
            connection, "failed to insert speed result: ",
            "INSERT INTO speed_results(run_id, ts_ms, target, download_mbps, upload_mbps, latency_ms, "
            "jitter_ms, raw_json) VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7)",
            run_id, now, result.download_mbps, result.upload_mbps, result.latency_ms, result.jitter_ms,
            raw_json);
    });
    if (!written) return fail(written.error());
    mark_module_written(state, "speed", now);
    return true;
}

Status save_failed_speed_run(DataStoreState& state, std::string_view scene, const std::string& error) {
    // The connection opens before the id is made, so a failed open uses up no run number, unlike
    // in create_running_run. A single insert needs no surrounding transaction.
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    const std::int64_t now = state.now_ms();
    return insert_collection_run(
        *connection,
        CollectionRunRow{make_run_id(state, "speed", now), "speed", std::string(scene_from_text(scene)),
                         "module_poll", std::string(kStatusError), now, now, std::nullopt, error});
}

Result<bool> save_latency_samples(DataStoreState& state, std::string_view scene,
                                  std::span<const records::LatencySiteResult> results) {
    maybe_run_retention(state);
    const std::int64_t now = state.now_ms();
    // An empty list leaves before an id is made: no run row, no used number and no mark, though
    // retention has already had its turn.
    if (results.empty()) return false;
    std::string_view normalised = scene_from_text(scene);
    std::string run_id = make_run_id(state, "latency", now);
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        if (auto run =
                insert_collection_run(connection, completed_poll_run(run_id, "latency", normalised, now));
            !run) {
            return run;
        }
        // A failure ends the loop and the whole transaction: if the third site cannot be stored,
        // the first two rows and the run row are dropped as well.
        for (const auto& site : results) {
            auto row = run_prefixed(
                connection, "failed to insert latency sample: ",
                "INSERT INTO latency_samples(run_id, ts_ms, scene, target, latency_ms, jitter_ms, "
                "packet_loss_pct, dns_ms, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                run_id, now, normalised, site.url, site.avg_ms, site.jitter_ms, site.packet_loss_pct,
                site.dns_ms, latency_status(site));
            if (!row) return row;
        }
        return {};
    });
    if (!written) return fail(written.error());
    mark_module_written(state, "latency", now);
    return true;
}

Result<bool> save_live_snapshot(DataStoreState& state, std::string_view run_id,
                                const LiveSnapshotRow& snapshot) {
    maybe_run_retention(state);
    const std::int64_t now = state.now_ms();
    // The throttle compares times of saving, so it uses now, and the same value is marked below.
    // The snapshot's own timestamp goes only into the row, where close_interrupted_runs can later
    // find it as the end of an unfinished run.
    if (!is_module_write_due(state, "live", now)) return false;
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        auto row = run_prefixed(
            connection, "failed to insert live snapshot: ",
            "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count, "
            "interface_name, targets_json) VALUES (?1, ?2, ?3, ?4, NULL, NULL)",
            run_id, snapshot.timestamp_ms, snapshot.total_bitrate_kbps, snapshot.active_target_count);
        if (!row) return row;
        // The snapshot's id must be kept before the loop, because each stream insert changes what
        // last_insert_rowid answers. A snapshot without streams is stored as its one row.
        const std::int64_t snapshot_id = connection.last_insert_rowid();
        for (const auto& s : snapshot.streams) {
            auto stream = run_prefixed(
                connection, "failed to insert live stream metric: ",
                "INSERT INTO live_stream_metrics(snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
                "tcp_retrans_pct, udp_loss_pct, stability_pct, rtt_ms, jitter_ms, duration_secs, "
                "total_packets, "
                "total_bytes, is_upload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                "?14, ?15)",
                snapshot_id, s.domain, s.ip, static_cast<int>(s.port), s.protocol, s.bitrate_kbps,
                s.tcp_retrans_pct, s.udp_loss_pct, s.stability_pct, s.rtt_ms, s.jitter_ms, s.duration_secs,
                s.total_packets, s.total_bytes, s.is_upload);
            if (!stream) return stream;
        }
        return {};
    });
    if (!written) return fail(written.error());
    mark_module_written(state, "live", now);
    return true;
}

Result<bool> save_resource_sample(DataStoreState& state, std::string_view run_id,
                                  const ResourceSampleRow& sample, bool is_anomaly) {
    maybe_run_retention(state);
    const std::int64_t now = state.now_ms();
    // An anomaly skips the throttle but is marked like any other write, so it pushes back the next
    // regular sample. With an interval of 6 s, a regular write at 0 s and an anomaly at 4 s, the
    // next regular sample is due at 10 s, not at 6 s.
    if (!is_anomaly && !is_module_write_due(state, "resource", now)) return false;
    // Serialising the process lists only after the due check spares that work for samples that are
    // dropped.
    std::string cpu_top = json::to_text(sample.cpu_top);
    std::string memory_top = json::to_text(sample.memory_top);
    auto written = write_in_transaction(state.db_path, [&](Connection& connection) -> Status {
        // The net_rx_bps and net_tx_bps columns take the byte rates of the sample as they are,
        // with no conversion to bits.
        return run_prefixed(
            connection, "failed to insert resource sample: ",
            "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
            "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps, cpu_top_json, memory_top_json, "
            "gpu_utilization_pct, disk_active_pct, is_anomaly) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, ?11, "
            "?12, ?13, ?14)",
            run_id, sample.timestamp_ms, static_cast<double>(sample.cpu_overall_pct), sample.memory_used_mb,
            sample.memory_total_mb, sample.disk_used_gb, sample.disk_total_gb, sample.net_rx_bytes_per_sec,
            sample.net_tx_bytes_per_sec, cpu_top, memory_top, sample.gpu_utilization_pct,
            sample.disk_active_pct, is_anomaly);
    });
    if (!written) return fail(written.error());
    mark_module_written(state, "resource", now);
    return true;
}

}  // namespace pathlyra::store
