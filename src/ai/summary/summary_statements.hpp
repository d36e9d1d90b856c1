/*
 * Compile-time SQL text for the reads of one time window: row statements per area, counts over the
 * same conditions, and time series of a single figure. The helpers in window_rows.hpp bind the two
 * bounds and read columns by position, so the order of a select list is a contract with the code
 * that reads it. A count and its row statement must keep the same condition, or the count no
 * longer fits the rows. A new statement also goes into kSummaryStatements with its size raised; a
 * size larger than the list would leave empty entries.
 */
#pragma once
// The statements the summary runs, each with ?1 and ?2 bound to the window's bounds (inclusive). A long
// window's rows are counted first, so that they are read into storage made once.
#include <array>
#include <string_view>

namespace pathlyra::ai::summary {

// Adjacent literals are joined with nothing between them, so the space ending each piece matters:
// without it AND and ts_ms would fuse into one word.
inline constexpr std::string_view kLatencySql =
    "SELECT target, latency_ms, packet_loss_pct, jitter_ms, dns_ms FROM latency_samples WHERE ts_ms >= ?1 "
    "AND "
    "ts_ms <= ?2 ORDER BY ts_ms ASC";
// No ORDER BY, so the row order is not defined and results must not depend on it. Rows with a NULL
// speed are included.
inline constexpr std::string_view kSpeedSql =
    "SELECT download_mbps, upload_mbps FROM speed_results WHERE ts_ms >= ?1 AND ts_ms <= ?2";
inline constexpr std::string_view kResourceSql =
    "SELECT cpu_overall_pct, memory_used_mb, memory_total_mb, disk_used_gb, disk_total_gb, net_rx_bps, "
    "net_tx_bps FROM resource_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms ASC";
inline constexpr std::string_view kOpticalSql =
    "SELECT ts_ms, status, optical_power_rx, optical_power_tx, attenuation_up_db, attenuation_down_db, "
    "rate_down_mbps, rate_up_mbps, error_code FROM optical_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER "
    "BY "
    "ts_ms ASC";
// Carries a hop count but no score; the precise statement below carries scores but no hop count.
inline constexpr std::string_view kFastTraceSql =
    "SELECT ts_ms, target, total_hops, reached FROM route_trace_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 "
    "ORDER BY ts_ms DESC";
inline constexpr std::string_view kPreciseTraceSql =
    "SELECT ts_ms, target, reached, avg_quality_score, min_quality_score, unstable_paths FROM "
    "route_probe_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms DESC";
// The ids are what snapshot_id refers to in kStreamSql, which selects its snapshots by the same
// window.
inline constexpr std::string_view kSnapshotSql =
    "SELECT id, run_id, ts_ms FROM live_snapshots WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms ASC";
// The window's snapshots are selected by a subquery, not one parameter per snapshot: a long window has
// more snapshots than a statement takes parameters.
inline constexpr std::string_view kStreamSql =
    "SELECT snapshot_id, domain, ip, port, protocol, bitrate_kbps, tcp_retrans_pct, udp_loss_pct, "
    "stability_pct, rtt_ms, jitter_ms, total_bytes, is_upload FROM live_stream_metrics WHERE snapshot_id IN "
    "(SELECT id FROM live_snapshots WHERE ts_ms >= ?1 AND ts_ms <= ?2)";

// Repeats the subquery of kStreamSql, so it counts the rows that statement returns. If rows are
// added in between, the count is merely a low capacity hint and a vector still grows.
inline constexpr std::string_view kStreamCountSql =
    "SELECT COUNT(*) FROM live_stream_metrics WHERE snapshot_id IN (SELECT id FROM live_snapshots WHERE "
    "ts_ms "
    ">= ?1 AND ts_ms <= ?2)";
// Counts snapshots, not streams: three snapshots of five streams give 3 here and 15 from
// kStreamCountSql.
inline constexpr std::string_view kLiveCountSql =
    "SELECT COUNT(*) FROM live_snapshots WHERE ts_ms >= ?1 AND ts_ms <= ?2";
inline constexpr std::string_view kLatencyCountSql =
    "SELECT COUNT(*) FROM latency_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2";
inline constexpr std::string_view kResourceCountSql =
    "SELECT COUNT(*) FROM resource_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2";
inline constexpr std::string_view kSpeedCountSql =
    "SELECT COUNT(*) FROM speed_results WHERE ts_ms >= ?1 AND ts_ms <= ?2";
// Adds both trace tables in one statement, 4 fast and 3 precise rows giving 7. The numbered
// parameters are reused, so two bindings still suffice. If either table is missing the statement
// cannot be prepared, and count_rows_in_window then answers 0 for both.
inline constexpr std::string_view kTraceCountSql =
    "SELECT (SELECT COUNT(*) FROM route_trace_results WHERE ts_ms >= ?1 AND ts_ms <= ?2) + (SELECT COUNT(*) "
    "FROM "
    "route_probe_results WHERE ts_ms >= ?1 AND ts_ms <= ?2)";
inline constexpr std::string_view kOpticalCountSql =
    "SELECT COUNT(*) FROM optical_results WHERE ts_ms >= ?1 AND ts_ms <= ?2";

// Rows with a NULL latency stay in, so the reader decides what a gap means.
inline constexpr std::string_view kLatencySeriesSql =
    "SELECT ts_ms, latency_ms FROM latency_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2  ORDER BY ts_ms ASC";
inline constexpr std::string_view kCpuSeriesSql =
    "SELECT ts_ms, cpu_overall_pct FROM resource_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms "
    "ASC";
// Leaves out rows without a download figure, so it can return fewer rows than kSpeedCountSql
// counts: ten rows, two of them NULL, give eight points.
inline constexpr std::string_view kDownloadSeriesSql =
    "SELECT ts_ms, download_mbps FROM speed_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 AND download_mbps IS "
    "NOT "
    "NULL ORDER BY ts_ms ASC";

// Collection runs of any module started in the window that did not complete, running ones included.
inline constexpr std::string_view kFailedRunsSql =
    "SELECT COUNT(*) FROM collection_runs WHERE started_at_ms BETWEEN ?1 AND ?2 AND status != 'completed'";

// All of them, for their query plans.
inline constexpr std::array<std::string_view, 19> kSummaryStatements = {
    kLatencySql,       kSpeedSql,         kResourceSql,       kOpticalSql,     kFastTraceSql,
    kPreciseTraceSql,  kSnapshotSql,      kStreamSql,         kStreamCountSql, kLiveCountSql,
    kLatencyCountSql,  kResourceCountSql, kSpeedCountSql,     kTraceCountSql,  kOpticalCountSql,
    kLatencySeriesSql, kCpuSeriesSql,     kDownloadSeriesSql, kFailedRunsSql,
};

}  // namespace pathlyra::ai::summary
