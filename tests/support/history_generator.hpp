#pragma once
// A generated 72-hour history with fixed seeds: a resource sample every `resource_every_ms`, a latency run
// of `latency_sites` sites every `latency_every_ms`, a speed test every 30 minutes, and for the last
// `live_hours` hours a live snapshot every `live_every_ms` with three streams (the first a push stream).
// `varied` adds what a real history has: loss, jitter and DNS times that come and go, bitrates that drop,
// a second push stream whose domain is known only at times, and three protocols. Shared by the tests and
// the benches.
#include <cstdint>
#include <optional>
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
    std::int64_t latency_every_ms = 5 * 60'000;
    int latency_sites = 5;  // at most 8
    std::int64_t live_hours = 12;
    bool varied = false;

    static constexpr std::int64_t kHourMs = 3'600'000;
    std::int64_t start_ms() const { return end_ms - 72 * kHourMs; }
    std::int64_t live_start_ms() const { return end_ms - live_hours * kHourMs; }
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
    // The extras draw on a random source of their own, so the plain history stays as it always was.
    std::mt19937 extra(11);
    std::uniform_real_distribution<double> unit(0, 1);
    auto sometimes = [&](double share, double value) {
        return unit(extra) < share ? std::optional<double>(value) : std::nullopt;
    };
    const char* sites[] = {"a.test", "b.test", "c.test", "d.test", "e.test", "f.test", "g.test", "h.test"};
    auto latency = connection->prepare(
        "INSERT INTO latency_samples(run_id, ts_ms, scene, target, latency_ms, jitter_ms, packet_loss_pct, "
        "dns_ms, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'ok')");
    if (!latency) return fail(latency.error());
    for (std::int64_t t = start, n = 0; t < end && status; t += shape.latency_every_ms, ++n) {
        std::string run = "lat" + std::to_string(n);
        const char* scene = n % 4 ? "normal" : "live";
        step(insert_collection_run(*connection,
                                   {run, "latency", scene, "module_poll", "completed", t, t, {}, {}}));
        for (int site = 0; site < shape.latency_sites && status; ++site) {
            double value = load(random);
            std::optional<double> jitter = 1.5, loss = 0.0, dns;
            if (shape.varied) {
                // Each site near a level of its own, now and then a spike.
                value = 20 + 3 * site + value / 50;
                if (unit(extra) < 0.005) value *= 4;
                jitter = sometimes(0.8, unit(extra) * 9);
                loss = sometimes(0.6, unit(extra) < 0.7 ? 0.0 : unit(extra) * 20);
                dns = sometimes(0.5, 1 + unit(extra) * 80);
            }
            step(latency->bind_all(run, t, scene, sites[site], value, jitter, loss, dns));
            step(latency->run());
            latency->reset();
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
    auto varied_stream = connection->prepare(
        "INSERT INTO live_stream_metrics(snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
        "tcp_retrans_pct, udp_loss_pct, stability_pct, rtt_ms, jitter_ms, duration_secs, total_packets, "
        "total_bytes, is_upload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 5, 100, ?12, ?13)");
    if (!snapshot) return fail(snapshot.error());
    if (!stream) return fail(stream.error());
    if (!varied_stream) return fail(varied_stream.error());
    std::int64_t sent = 0;
    for (std::int64_t t = shape.live_start_ms(), n = 0; t < end && status; t += shape.live_every_ms, ++n) {
        step(snapshot->bind_all(t));
        step(snapshot->run());
        snapshot->reset();
        std::int64_t id = connection->last_insert_rowid();
        for (int s = 0; s < 3 && status; ++s) {
            if (!shape.varied) {
                step(stream->bind_all(id, "10.0.0." + std::to_string(s), s == 0 ? 3000.0 : 200.0, s == 0));
                step(stream->run());
                stream->reset();
                continue;
            }
            // The first stream drops for a few samples now and then; the third is pushed over UDP.
            static constexpr const char* kProtocols[] = {"tcp", "quic", "udp"};
            double bitrate = s == 1 ? 150 + unit(extra) * 100 : 2500 + unit(extra) * 1000;
            if (s == 0 && n % 97 >= 94) bitrate *= 0.3 + unit(extra) * 0.3;
            sent += static_cast<std::int64_t>(bitrate * 125);
            std::optional<std::string> domain;
            if (s == 2 && n % 3 != 0) domain = "push.example.test";
            // One draw per statement: the order in which arguments are evaluated is not fixed.
            std::optional<double> retrans = s == 2 ? std::nullopt : sometimes(0.7, unit(extra) * 3);
            std::optional<double> udp_loss = s == 2 ? sometimes(0.7, unit(extra) * 2) : std::nullopt;
            double stability = 80 + unit(extra) * 20;
            std::optional<double> rtt = sometimes(0.9, 10 + unit(extra) * 40);
            std::optional<double> jitter = sometimes(0.9, unit(extra) * 6);
            step(varied_stream->bind_all(id, domain, "10.0.0." + std::to_string(s), 1935 + s, kProtocols[s],
                                         bitrate, retrans, udp_loss, stability, rtt, jitter, sent, s != 1));
            step(varied_stream->run());
            varied_stream->reset();
        }
    }
    if (!status) return status;
    return connection->exec("COMMIT");
}

}  // namespace pathlyra::test_support
