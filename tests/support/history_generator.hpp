#pragma once
// A generated 72-hour history with fixed seeds: a resource sample every `resource_every_ms`, a latency run
// of five sites every 5 minutes, a speed test every 30 minutes, and for the last 12 hours a live snapshot
// every `live_every_ms` with three streams (the first a push stream). Shared by the tests and the benches.
#include <cstdint>
#include <random>
#include <string>

#include "core/result.hpp"
#include "store/history_db.hpp"
#include "store/runs.hpp"

namespace pathlyra::test_support {

struct HistoryShape {
    std::int64_t end_ms = 1'780'000'000'000;
    std::int64_t resource_every_ms = 6000;
    std::int64_t live_every_ms = 5000;

    static constexpr std::int64_t kHourMs = 3'600'000;
    std::int64_t start_ms() const { return end_ms - 72 * kHourMs; }
    std::int64_t live_start_ms() const { return end_ms - 12 * kHourMs; }
};

// Fills the (initialised) database at `db_path`; the first failure is the error.
inline Status generate_history(const std::string& db_path, const HistoryShape& shape = {}) {
    using namespace pathlyra::store;
    auto connection = open_history_db(db_path);
    if (!connection) return fail(connection.error());
    Status status;
    auto step = [&](Status done) {
        if (status && !done) status = done;
    };
    const std::int64_t start = shape.start_ms(), end = shape.end_ms;
    step(connection->exec("BEGIN"));
    step(insert_collection_run(*connection,
                               {"res", "resource", "normal", "user_start", "completed", start, end, {}, {}}));
    step(insert_collection_run(
        *connection,
        {"live", "live", "live", "user_start", "completed", shape.live_start_ms(), end, {}, {}}));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> load(0, 100);
    auto resource = connection->prepare(
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps, cpu_top_json, memory_top_json) VALUES ('res', "
        "?1, "
        "?2, 8000, 16000, 100, 500, ?3, ?4, '[]', '[]')");
    if (!resource) return fail(resource.error());
    for (std::int64_t t = start; t < end && status; t += shape.resource_every_ms) {
        step(resource->bind_all(t, load(random), static_cast<std::int64_t>(load(random) * 10000),
                                static_cast<std::int64_t>(load(random) * 1000)));
        step(resource->run());
        resource->reset();
    }
    const char* sites[] = {"a.test", "b.test", "c.test", "d.test", "e.test"};
    for (std::int64_t t = start, n = 0; t < end && status; t += 5 * 60'000, ++n) {
        std::string run = "lat" + std::to_string(n);
        const char* scene = n % 4 ? "normal" : "live";
        step(insert_collection_run(*connection,
                                   {run, "latency", scene, "module_poll", "completed", t, t, {}, {}}));
        for (const char* site : sites) {
            step(connection->run(
                "INSERT INTO latency_samples(run_id, ts_ms, scene, target, latency_ms, jitter_ms, "
                "packet_loss_pct, status) VALUES (?1, ?2, ?3, ?4, ?5, 1.5, 0, 'ok')",
                run, t, scene, site, load(random)));
        }
    }
    for (std::int64_t t = start, n = 0; t < end && status; t += 30 * 60'000, ++n) {
        std::string run = "speed" + std::to_string(n);
        step(insert_collection_run(*connection,
                                   {run, "speed", "normal", "module_poll", "completed", t, t, {}, {}}));
        step(connection->run(
            "INSERT INTO speed_results(run_id, ts_ms, download_mbps, upload_mbps, latency_ms, "
            "jitter_ms, raw_json) VALUES (?1, ?2, ?3, ?4, 12, 1, '{}')",
            run, t, load(random), load(random) / 3));
    }
    auto snapshot = connection->prepare(
        "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES ('live', "
        "?1, "
        "4000, 3)");
    auto stream = connection->prepare(
        "INSERT INTO live_stream_metrics(snapshot_id, ip, port, protocol, bitrate_kbps, tcp_retrans_pct, "
        "stability_pct, duration_secs, total_packets, total_bytes, is_upload) VALUES (?1, ?2, 1935, 'tcp', "
        "?3, "
        "0.5, 95, 5, 100, 100000, ?4)");
    if (!snapshot) return fail(snapshot.error());
    if (!stream) return fail(stream.error());
    for (std::int64_t t = shape.live_start_ms(); t < end && status; t += shape.live_every_ms) {
        step(snapshot->bind_all(t));
        step(snapshot->run());
        snapshot->reset();
        std::int64_t id = connection->last_insert_rowid();
        for (int s = 0; s < 3; ++s) {
            step(stream->bind_all(id, "10.0.0." + std::to_string(s), s == 0 ? 3000.0 : 200.0, s == 0));
            step(stream->run());
            stream->reset();
        }
    }
    if (!status) return status;
    return connection->exec("COMMIT");
}

}  // namespace pathlyra::test_support
