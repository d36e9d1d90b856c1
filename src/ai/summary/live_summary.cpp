#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/summary_document.hpp"
#include "ai/summary/summary_statements.hpp"
#include "ai/summary/window_rows.hpp"
#include "store/sample_writers.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr double kPushKbps = 1000;
constexpr double kStutterShare = 0.7;
constexpr std::size_t kBaselineSamples = 5;
constexpr std::size_t kTopStreams = 5;

struct SnapshotRow {
    std::int64_t id = 0;
    std::string run_id;
    std::int64_t ts_ms = 0;
};

// A stored stream row with the snapshot it belongs to and its stream key.
struct StreamRow : store::LiveStreamMetricRow {
    std::int64_t snapshot_id = 0;
    std::string key;
};

std::optional<SnapshotRow> read_snapshot_row(const store::Statement& row) {
    SnapshotRow out;
    if (!read_column(row, 0, out.id) || !read_column(row, 1, out.run_id) || !read_column(row, 2, out.ts_ms)) {
        return std::nullopt;
    }
    return out;
}

std::optional<StreamRow> read_stream_row(const store::Statement& row) {
    StreamRow out;
    std::int64_t port = 0, total_bytes = 0;
    if (!read_column(row, 0, out.snapshot_id) || !read_column(row, 2, out.ip) || !read_column(row, 3, port) ||
        !read_column(row, 4, out.protocol) || !read_column(row, 5, out.bitrate_kbps) ||
        !read_column(row, 6, out.tcp_retrans_pct) || !read_column(row, 7, out.udp_loss_pct) ||
        !read_column(row, 8, out.stability_pct) || !read_column(row, 9, out.rtt_ms) ||
        !read_column(row, 10, out.jitter_ms) || !read_column(row, 11, total_bytes)) {
        return std::nullopt;
    }
    if (port < 0 || port > std::numeric_limits<std::uint16_t>::max() || total_bytes < 0) return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
    out.total_bytes = static_cast<std::uint64_t>(total_bytes);
    out.domain = utf8_column(row, 1);
    auto upload = row.integer(12);
    out.is_upload = upload && *upload != 0;
    out.key = records::stream_key(out.domain, out.ip, out.port);
    return out;
}

// Rows grouped by stream key, groups in order of first appearance.
struct StreamGroups {
    std::vector<std::vector<const StreamRow*>> groups;

    explicit StreamGroups(const std::vector<StreamRow>& rows) {
        std::unordered_map<std::string_view, std::size_t> index;
        for (const StreamRow& row : rows) {
            auto [at, added] = index.try_emplace(row.key, groups.size());
            if (added) groups.emplace_back();
            groups[at->second].push_back(&row);
        }
    }
};

// A push stream averages at least 1000 kbps and has an upload-flagged row of at least 1000 kbps.
bool is_push_stream(const std::vector<const StreamRow*>& rows) {
    double sum = 0;
    bool pushed = false;
    for (const StreamRow* row : rows) {
        sum += row->bitrate_kbps;
        pushed = pushed || (row->is_upload && row->bitrate_kbps >= kPushKbps);
    }
    double mean = sum / static_cast<double>(rows.size());
    return pushed && mean >= kPushKbps;
}

std::optional<double> optional_mean(const std::vector<const StreamRow*>& rows,
                                    std::optional<double> StreamRow::*column) {
    std::vector<double> values;
    for (const StreamRow* row : rows)
        if (row->*column) values.push_back(*(row->*column));
    return mean_of(values);
}

std::optional<double> optional_max(const std::vector<const StreamRow*>& rows,
                                   std::optional<double> StreamRow::*column) {
    std::vector<double> values;
    for (const StreamRow* row : rows)
        if (row->*column) values.push_back(*(row->*column));
    return max_of(values);
}

std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier) {
    return window_length_ms(earlier, later);
}

// Drops of at least two samples under 70 % of the mean of the five samples before them (a mean of at least
// 1000 kbps); the scan resumes after each drop. `rows` are in time order, `times` their snapshot times.
void detect_stutter_events(const std::string& key, const std::vector<const StreamRow*>& rows,
                           const std::vector<std::int64_t>& times, std::vector<StutterEvent>& events) {
    std::size_t n = rows.size();
    if (n < kBaselineSamples + 2) return;
    for (std::size_t i = kBaselineSamples; i + 2 <= n;) {
        double baseline = 0;
        for (std::size_t k = i - kBaselineSamples; k < i; ++k) baseline += rows[k]->bitrate_kbps;
        baseline /= static_cast<double>(kBaselineSamples);
        if (baseline < kPushKbps) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && rows[j]->bitrate_kbps < kStutterShare * baseline) ++j;
        if (j - i <= 1) {
            ++i;
            continue;
        }
        double lowest = rows[i]->bitrate_kbps;
        for (std::size_t k = i + 1; k < j; ++k) lowest = std::min(lowest, rows[k]->bitrate_kbps);
        StutterEvent event;
        event.tsMs = times[i];
        event.streamKey = key;
        event.baselineKbps = baseline;
        event.droppedToKbps = lowest;
        event.dropPct = baseline > 0 ? (baseline - lowest) / baseline * 100.0 : 0.0;
        event.durationMs = std::max<std::int64_t>(0, saturating_difference(times[j - 1], times[i]));
        events.push_back(std::move(event));
        i = j;
    }
}

StreamSummary stream_summary(const std::vector<const StreamRow*>& rows) {
    const StreamRow& first = *rows.front();
    StreamSummary stream;
    stream.domain = first.domain;
    stream.ip = first.ip;
    stream.port = first.port;
    stream.protocol = first.protocol;
    double sum = 0;
    double stability = std::numeric_limits<double>::infinity();
    stream.totalBytes = static_cast<std::int64_t>(first.total_bytes);
    for (const StreamRow* row : rows) {
        sum += row->bitrate_kbps;
        stream.totalBytes = std::max(stream.totalBytes, static_cast<std::int64_t>(row->total_bytes));
        stability = std::min(stability, row->stability_pct);
    }
    stream.avgBitrateKbps = sum / static_cast<double>(rows.size());
    stream.tcpRetransMaxPct = optional_max(rows, &StreamRow::tcp_retrans_pct);
    stream.udpLossMaxPct = optional_max(rows, &StreamRow::udp_loss_pct);
    stream.stabilityMinPct = std::isfinite(stability) ? stability : 0.0;
    stream.rttAvgMs = optional_mean(rows, &StreamRow::rtt_ms);
    stream.jitterAvgMs = optional_mean(rows, &StreamRow::jitter_ms);
    stream.sampleCount = static_cast<std::uint32_t>(rows.size());
    return stream;
}

}  // namespace

std::optional<LiveSummary> summarize_live(store::Connection& connection, std::int64_t start_ms,
                                          std::int64_t end_ms) {
    // One read transaction: no stream row of a snapshot stored between the two statements arrives without
    // its snapshot's time.
    auto snapshot_view = store::Transaction::begin(connection);
    if (!snapshot_view) return std::nullopt;
    auto snapshots =
        read_window_rows<SnapshotRow>(connection, kSnapshotSql, start_ms, end_ms, read_snapshot_row);
    if (!snapshots || snapshots->empty()) return std::nullopt;
    std::unordered_map<std::int64_t, std::size_t> snapshot_index;
    for (std::size_t i = 0; i < snapshots->size(); ++i) snapshot_index.try_emplace((*snapshots)[i].id, i);

    // Rows of snapshots that could not be read are left out, as their snapshot is.
    std::vector<StreamRow> rows =
        read_window_rows<StreamRow>(connection, kStreamSql, start_ms, end_ms, read_stream_row)
            .value_or(std::vector<StreamRow>{});
    std::erase_if(rows, [&](const StreamRow& row) { return !snapshot_index.contains(row.snapshot_id); });

    LiveSummary summary;
    summary.snapshotsCount = snapshots->size();
    for (const SnapshotRow& snapshot : *snapshots) summary.runIds.push_back(snapshot.run_id);
    std::sort(summary.runIds.begin(), summary.runIds.end());
    summary.runIds.erase(std::unique(summary.runIds.begin(), summary.runIds.end()), summary.runIds.end());

    StreamGroups grouped(rows);
    std::unordered_set<std::string_view> push_keys;
    for (const auto& group : grouped.groups)
        if (is_push_stream(group)) push_keys.insert(group.front()->key);
    std::vector<const StreamRow*> push_rows;
    for (const StreamRow& row : rows)
        if (push_keys.contains(row.key)) push_rows.push_back(&row);

    std::vector<double> totals(snapshots->size(), 0.0);
    std::vector<std::uint32_t> counts(snapshots->size(), 0);
    for (const StreamRow* row : push_rows) {
        std::size_t at = snapshot_index.at(row->snapshot_id);
        totals[at] += row->bitrate_kbps;
        ++counts[at];
    }
    double total_sum = 0;
    for (double total : totals) {
        total_sum += total;
        summary.maxTotalBitrateKbps = std::max(summary.maxTotalBitrateKbps, total);
    }
    summary.avgTotalBitrateKbps = total_sum / static_cast<double>(snapshots->size());
    summary.activeTargetMax = *std::max_element(counts.begin(), counts.end());
    summary.streamCountMax = summary.activeTargetMax;
    summary.tcpRetransMaxPct = optional_max(push_rows, &StreamRow::tcp_retrans_pct);
    summary.udpLossMaxPct = optional_max(push_rows, &StreamRow::udp_loss_pct);
    std::vector<double> stability;
    for (const StreamRow* row : push_rows) stability.push_back(row->stability_pct);
    summary.stabilityMinPct = min_of(stability);
    summary.rttAvgMs = optional_mean(push_rows, &StreamRow::rtt_ms);
    summary.jitterAvgMs = optional_mean(push_rows, &StreamRow::jitter_ms);

    std::vector<ProtocolCount> protocols;
    for (const StreamRow* row : push_rows) {
        auto found = std::find_if(protocols.begin(), protocols.end(), [&](const ProtocolCount& entry) {
            return entry.protocol == row->protocol;
        });
        if (found == protocols.end())
            protocols.push_back(ProtocolCount{row->protocol, 1});
        else
            ++found->count;
    }
    std::stable_sort(protocols.begin(), protocols.end(),
                     [](const ProtocolCount& a, const ProtocolCount& b) { return a.count > b.count; });
    summary.protocolDistribution = std::move(protocols);

    for (auto group : grouped.groups) {
        if (!push_keys.contains(group.front()->key)) continue;
        auto time_of = [&](const StreamRow* row) {
            return (*snapshots)[snapshot_index.at(row->snapshot_id)].ts_ms;
        };
        std::stable_sort(group.begin(), group.end(),
                         [&](const StreamRow* a, const StreamRow* b) { return time_of(a) < time_of(b); });
        std::vector<std::int64_t> times;
        for (const StreamRow* row : group) times.push_back(time_of(row));
        detect_stutter_events(group.front()->key, group, times, summary.stutterEvents);
        summary.topStreams.push_back(stream_summary(group));
    }
    std::stable_sort(
        summary.topStreams.begin(), summary.topStreams.end(),
        [](const StreamSummary& a, const StreamSummary& b) { return a.totalBytes > b.totalBytes; });
    summary.topStreams.resize(std::min(summary.topStreams.size(), kTopStreams));
    std::stable_sort(summary.stutterEvents.begin(), summary.stutterEvents.end(),
                     [](const StutterEvent& a, const StutterEvent& b) { return a.tsMs < b.tsMs; });
    return summary;
}

}  // namespace pathlyra::ai::summary
