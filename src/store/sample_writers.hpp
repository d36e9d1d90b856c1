#pragma once
// Writers of finished measurements: speed and latency tests (each opens a completed run), live snapshots
// and resource samples (under the caller's open run, throttled), optical-line results (no run). Each call
// writes all its rows in one transaction or none of them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/latency_records.hpp"
#include "core/records/process_usage.hpp"
#include "core/records/speed_records.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"
#include "store/table_rows.hpp"

namespace pathlyra::store {

// The stored fields of one stream of a live snapshot.
struct LiveStreamMetricRow {
    std::optional<std::string> domain;
    std::string ip;
    std::uint16_t port = 0;
    std::string protocol;
    double bitrate_kbps = 0;
    std::optional<double> tcp_retrans_pct;
    std::optional<double> udp_loss_pct;
    double stability_pct = 0;
    std::optional<double> rtt_ms;
    std::optional<double> jitter_ms;
    double duration_secs = 0;
    std::uint64_t total_packets = 0;
    std::uint64_t total_bytes = 0;
    bool is_upload = false;
};

// The stored fields of a live snapshot; its time is the snapshot's, not the time of saving.
struct LiveSnapshotRow {
    std::int64_t timestamp_ms = 0;
    double total_bitrate_kbps = 0;
    std::uint64_t active_target_count = 0;
    std::vector<LiveStreamMetricRow> streams;
};

// The stored fields of a resource snapshot; its time is the snapshot's.
struct ResourceSampleRow {
    std::int64_t timestamp_ms = 0;
    float cpu_overall_pct = 0;
    std::uint64_t memory_used_mb = 0;
    std::uint64_t memory_total_mb = 0;
    double disk_used_gb = 0;
    double disk_total_gb = 0;
    std::uint64_t net_rx_bytes_per_sec = 0;
    std::uint64_t net_tx_bytes_per_sec = 0;
    std::vector<records::ProcessUsage> cpu_top;
    std::vector<records::ProcessUsage> memory_top;
    std::optional<std::uint32_t> gpu_utilization_pct;
    std::optional<std::uint32_t> disk_active_pct;
};

// The new row's id.
Result<std::int64_t> insert_optical_result(DataStoreState& state, const std::optional<std::string>& public_ip,
                                           const std::optional<std::string>& port, std::string_view status,
                                           OpticalMetrics metrics, std::string_view raw_json);

// True once stored.
Result<bool> save_speed_result(DataStoreState& state, std::string_view scene,
                               const records::SpeedTestResult& result);

// A speed test that could not measure at all: an errored run carrying the error, and no result row.
Status save_failed_speed_run(DataStoreState& state, std::string_view scene, const std::string& error);

// One row per result; the status tells a site to which no request was sent (the result carries why) from
// one that lost every request. False for an empty list (nothing stored), true once stored.
Result<bool> save_latency_samples(DataStoreState& state, std::string_view scene,
                                  std::span<const records::LatencySiteResult> results);

// False when the live write interval has not passed (nothing stored), true once stored.
Result<bool> save_live_snapshot(DataStoreState& state, std::string_view run_id,
                                const LiveSnapshotRow& snapshot);

// False when not due (an anomaly is always due), true once stored.
Result<bool> save_resource_sample(DataStoreState& state, std::string_view run_id,
                                  const ResourceSampleRow& sample, bool is_anomaly);

}  // namespace pathlyra::store
