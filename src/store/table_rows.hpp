#pragma once
// The stored tables that several readers read: each table's columns as one list and its row as one type,
// with one function (for the store's own readers) that reads a row selected by that list. A reader selects
// the list first and any column of its own after it.
//
// A row is unreadable when a column its reader takes does not hold a value of the column's type, or, where
// texts are checked, holds text that is not UTF-8; a column the reader does not take never makes it so.
// What becomes of an unreadable row is the reader's to say: left out, or the end of the reading.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pathlyra::store {

struct RowReader;

// A statement put together from its parts, the column lists below among them.
inline std::string sql_of(std::initializer_list<std::string_view> parts) {
    std::string sql;
    for (std::string_view part : parts) sql += part;
    return sql;
}

// The number of columns of a list.
constexpr int column_count(std::string_view columns) {
    int count = 1;
    for (char c : columns) count += c == ',';
    return count;
}

// The columns of a table's list that a reader takes values from (Column: the list's columns in order). A
// column left out is read leniently, as absent or 0 when its value does not read, and costs the row nothing.
template <class Column>
class Columns {
  public:
    constexpr Columns(std::initializer_list<Column> columns) {
        for (Column column : columns) bits_ |= bit(column);
    }
    static constexpr Columns all() { return Columns(~std::uint32_t{0}); }
    // Every column but these.
    static constexpr Columns all_but(std::initializer_list<Column> columns) {
        Columns left = all();
        for (Column column : columns) left.bits_ &= ~bit(column);
        return left;
    }
    constexpr bool takes(int column) const { return (bits_ >> column & 1u) != 0; }
    // One bit per column of the list, the first column's lowest.
    constexpr std::uint32_t bits() const { return bits_; }

  private:
    constexpr explicit Columns(std::uint32_t bits) : bits_(bits) {}
    static constexpr std::uint32_t bit(Column column) { return std::uint32_t{1} << static_cast<int>(column); }
    std::uint32_t bits_ = 0;
};

// How a reader takes the values of a row.
enum class RowRule {
    as_stored,  // texts as stored
    utf8,       // texts checked to be UTF-8
    // Texts checked to be UTF-8; an optional figure or text that does not read (not a number, not UTF-8)
    // is absent instead of making the row unreadable.
    lenient,
};

// ---- latency_samples

inline constexpr std::string_view kLatencySampleColumns =
    "ts_ms, target, latency_ms, packet_loss_pct, jitter_ms";
enum class LatencyColumn { ts_ms, target, latency_ms, packet_loss_pct, jitter_ms };
static_assert(column_count(kLatencySampleColumns) == static_cast<int>(LatencyColumn::jitter_ms) + 1);

// The status of a row of a site to which no request was sent (its host was refused; an earlier build also
// stored it for a site whose name did not resolve): it is no measurement of the line and counts in no
// figure.
inline constexpr std::string_view kLatencyUnmeasuredStatus = "unmeasured";
// The status of a row of a site that lost every request. Files of earlier releases also stored it for
// sites to which no request was sent; those rows count as lost.
inline constexpr std::string_view kLatencyLostStatus = "error";
// A row of a site that was pinged: its loss counts, also at 100 %.
inline const std::string kPingedLatency = sql_of({"status IS NOT '", kLatencyUnmeasuredStatus, "'"});
// A row with at least one answer: only such a row's latency and jitter are measurements, the others hold
// placeholders. A row of a site to which no request was sent holds 100 % loss as every build stored it, so
// the loss alone tells it too.
inline constexpr std::string_view kAnsweredLatency = "(packet_loss_pct IS NULL OR packet_loss_pct < 100)";
inline bool answered(const std::optional<double>& packet_loss_pct) {
    return !packet_loss_pct || *packet_loss_pct < 100.0;
}

struct StoredLatencySample {
    std::int64_t ts_ms = 0;
    std::string target;
    double latency_ms = 0;
    std::optional<double> packet_loss_pct;
    std::optional<double> jitter_ms;
};
StoredLatencySample read_latency_sample(RowReader& r, RowRule rule, Columns<LatencyColumn> taken);

// ---- speed_results

inline constexpr std::string_view kSpeedResultColumns =
    "ts_ms, download_mbps, upload_mbps, latency_ms, jitter_ms";
enum class SpeedColumn { ts_ms, download_mbps, upload_mbps, latency_ms, jitter_ms };
static_assert(column_count(kSpeedResultColumns) == static_cast<int>(SpeedColumn::jitter_ms) + 1);
struct StoredSpeedResult {
    std::int64_t ts_ms = 0;
    std::optional<double> download_mbps;
    std::optional<double> upload_mbps;
    std::optional<double> latency_ms;
    std::optional<double> jitter_ms;
};
StoredSpeedResult read_speed_result(RowReader& r, Columns<SpeedColumn> taken);

// ---- resource_samples

inline constexpr std::string_view kResourceSampleColumns =
    "ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, disk_used_gb, disk_total_gb, net_rx_bps, "
    "net_tx_bps";
enum class ResourceColumn {
    ts_ms,
    cpu_overall_pct,
    memory_used_mb,
    memory_total_mb,
    disk_used_gb,
    disk_total_gb,
    net_rx_bps,
    net_tx_bps
};
static_assert(column_count(kResourceSampleColumns) == static_cast<int>(ResourceColumn::net_tx_bps) + 1);
struct StoredResourceSample {
    std::int64_t ts_ms = 0;
    double cpu_overall_pct = 0;
    std::int64_t memory_used_mb = 0;
    std::int64_t memory_total_mb = 0;
    double disk_used_gb = 0;
    double disk_total_gb = 0;
    std::int64_t net_rx_bps = 0;
    std::int64_t net_tx_bps = 0;
};
StoredResourceSample read_resource_sample(RowReader& r, Columns<ResourceColumn> taken);

// ---- optical_results

inline constexpr std::string_view kOpticalResultColumns =
    "ts_ms, status, optical_power_rx, optical_power_tx, attenuation_up_db, attenuation_down_db, rate_down_mbps, "
    "rate_up_mbps, error_code, error_message";
enum class OpticalColumn {
    ts_ms,
    status,
    optical_power_rx,
    optical_power_tx,
    attenuation_up_db,
    attenuation_down_db,
    rate_down_mbps,
    rate_up_mbps,
    error_code,
    error_message
};
static_assert(column_count(kOpticalResultColumns) == static_cast<int>(OpticalColumn::error_message) + 1);
// The figures of an optical-line result, as its writer takes them.
struct OpticalMetrics {
    std::optional<double> optical_power_rx;
    std::optional<double> optical_power_tx;
    std::optional<double> attenuation_up_db;
    std::optional<double> attenuation_down_db;
    std::optional<double> rate_down_mbps;
    std::optional<double> rate_up_mbps;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
};
struct StoredOpticalResult : OpticalMetrics {
    std::int64_t ts_ms = 0;
    std::string status;
};
StoredOpticalResult read_optical_result(RowReader& r, RowRule rule, Columns<OpticalColumn> taken);

// ---- route_trace_results (the fast trace runs)

inline constexpr std::string_view kFastTraceColumns = "ts_ms, target, total_hops, reached, duration_ms";
enum class FastTraceColumn { ts_ms, target, total_hops, reached, duration_ms };
static_assert(column_count(kFastTraceColumns) == static_cast<int>(FastTraceColumn::duration_ms) + 1);
struct StoredFastTrace {
    std::int64_t ts_ms = 0;
    std::string target;
    std::optional<std::int64_t> total_hops;
    bool reached = false;
    std::optional<std::int64_t> duration_ms;
};
StoredFastTrace read_fast_trace(RowReader& r, RowRule rule, Columns<FastTraceColumn> taken);

// ---- route_probe_results (the precise trace runs), without the stored paths and anomalies

inline constexpr std::string_view kPreciseTraceColumns =
    "ts_ms, target, dest_ip, paths_count, unique_paths, avg_quality_score, min_quality_score, stable_paths, "
    "unstable_paths, reached, duration_ms";
enum class PreciseTraceColumn {
    ts_ms,
    target,
    dest_ip,
    paths_count,
    unique_paths,
    avg_quality_score,
    min_quality_score,
    stable_paths,
    unstable_paths,
    reached,
    duration_ms
};
static_assert(column_count(kPreciseTraceColumns) == static_cast<int>(PreciseTraceColumn::duration_ms) + 1);
struct StoredPreciseTrace {
    std::int64_t ts_ms = 0;
    std::string target;
    std::optional<std::string> dest_ip;
    std::optional<std::int64_t> paths_count;
    std::optional<std::int64_t> unique_paths;
    std::optional<double> avg_quality_score;
    std::optional<double> min_quality_score;
    std::optional<std::int64_t> stable_paths;
    std::optional<std::int64_t> unstable_paths;
    bool reached = false;
    std::optional<std::int64_t> duration_ms;
};
StoredPreciseTrace read_precise_trace(RowReader& r, RowRule rule, Columns<PreciseTraceColumn> taken);

// ---- live_stream_metrics

inline constexpr std::string_view kStreamMetricColumns =
    "snapshot_id, domain, ip, port, protocol, bitrate_kbps, tcp_retrans_pct, udp_loss_pct, stability_pct, rtt_ms, "
    "jitter_ms, is_upload";
enum class StreamColumn {
    snapshot_id,
    domain,
    ip,
    port,
    protocol,
    bitrate_kbps,
    tcp_retrans_pct,
    udp_loss_pct,
    stability_pct,
    rtt_ms,
    jitter_ms,
    is_upload
};
static_assert(column_count(kStreamMetricColumns) == static_cast<int>(StreamColumn::is_upload) + 1);
struct StoredStreamMetric {
    std::int64_t snapshot_id = 0;
    std::optional<std::string> domain;
    std::string ip;
    std::int64_t port = 0;
    std::string protocol;
    double bitrate_kbps = 0;
    std::optional<double> tcp_retrans_pct;
    std::optional<double> udp_loss_pct;
    double stability_pct = 0;
    std::optional<double> rtt_ms;
    std::optional<double> jitter_ms;
    bool is_upload = false;
};
// Every column of the list but the domain (column 1) and the upload flag (column 11), which each reader
// takes its own way: a domain comes from captured traffic, and one that is not UTF-8 is mended, dropped or
// kept as the reader's callers need.
StoredStreamMetric read_stream_metric(RowReader& r, RowRule rule, Columns<StreamColumn> taken);

// A push stream is a stream key (domain, a missing one read as empty; ip; port) with an upload row and 1000
// kbps or more on average over the rows it is judged by. A statement names those rows `judged_rows` in its
// WITH clause ahead of `kPushStreams`; `kIsPushRow` then holds for a metric row `m` of a push stream.
inline constexpr std::string_view kPushStreams =
    "push_streams AS (SELECT COALESCE(domain, '') AS domain_key, ip, port FROM judged_rows GROUP BY "
    "COALESCE(domain, ''), ip, port HAVING MAX(is_upload) = 1 AND AVG(bitrate_kbps) >= 1000)";
inline constexpr std::string_view kIsPushRow =
    "EXISTS (SELECT 1 FROM push_streams p WHERE p.domain_key = COALESCE(m.domain, '') AND p.ip = m.ip AND "
    "p.port = m.port)";

}  // namespace pathlyra::store
