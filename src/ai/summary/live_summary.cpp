#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/summary_document.hpp"
#include "ai/summary/window_figures.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr double kPushKbps = 1000;
constexpr double kStutterShare = 0.7;
constexpr std::size_t kBaselineSamples = 5;
constexpr std::size_t kTopStreams = 5;

// A snapshot as kept: its row id and time.
struct Snapshot {
    std::int64_t id = 0;
    std::int64_t ts_ms = 0;
};

// Where each snapshot id stands in the window's list: pairs sorted by id, the first of equal ids first.
class SnapshotPositions {
  public:
    explicit SnapshotPositions(const std::vector<Snapshot>& snapshots) {
        by_id_.reserve(snapshots.size());
        for (std::uint32_t at = 0; at < snapshots.size(); ++at) by_id_.push_back({snapshots[at].id, at});
        std::stable_sort(by_id_.begin(), by_id_.end(),
                         [](const Entry& a, const Entry& b) { return a.id < b.id; });
    }
    std::optional<std::uint32_t> find(std::int64_t id) const {
        auto at = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                                   [](const Entry& entry, std::int64_t wanted) { return entry.id < wanted; });
        if (at == by_id_.end() || at->id != id) return std::nullopt;
        return at->position;
    }

  private:
    struct Entry {
        std::int64_t id;
        std::uint32_t position;
    };
    std::vector<Entry> by_id_;
};

// What tells streams apart and what a stream summary shows of its earliest row, kept once per distinct
// combination instead of once per row.
struct StreamVariant {
    std::uint32_t key = 0;
    std::uint32_t protocol = 0;
    std::optional<std::string> domain;
    std::string ip;
    std::uint16_t port = 0;

    auto operator<=>(const StreamVariant&) const = default;
};

// A stream row as kept: the measurements, the snapshot's position, the stream key and the row's variant;
// 72 bytes where the row with its texts took several hundred.
struct StreamSample {
    double bitrate_kbps = 0;
    double tcp_retrans_pct = 0;
    double udp_loss_pct = 0;
    double stability_pct = 0;
    double rtt_ms = 0;
    double jitter_ms = 0;
    std::int64_t total_bytes = 0;
    std::uint32_t snapshot = 0;
    std::uint32_t key = 0;
    std::uint32_t variant = 0;
    std::uint8_t present = 0;  // which optional measurements the row has
    bool is_upload = false;

    static constexpr std::uint8_t kTcpRetrans = 1, kUdpLoss = 2, kRtt = 4, kJitter = 8;
    std::optional<double> optional(double StreamSample::*column, std::uint8_t flag) const {
        return present & flag ? std::optional<double>(this->*column) : std::nullopt;
    }
};
static_assert(sizeof(StreamSample) <= 72);

// Ids handed out in order of first appearance.
template <class Key>
class Interned {
  public:
    // The key's id, and whether it is new.
    std::pair<std::uint32_t, bool> id(Key&& key) {
        auto [at, added] = ids_.try_emplace(std::move(key), static_cast<std::uint32_t>(ids_.size()));
        if (added) keys_.push_back(&at->first);
        return {at->second, added};
    }
    const Key& operator[](std::uint32_t id) const { return *keys_[id]; }
    std::size_t size() const { return keys_.size(); }

  private:
    std::map<Key, std::uint32_t> ids_;
    std::vector<const Key*> keys_;
};

// The push test folded over a key's rows as they are read: the sum of the bitrates in row order, their
// count, and whether an upload-flagged row reached 1000 kbps.
struct PushTest {
    double sum = 0;
    std::uint64_t rows = 0;
    bool pushed = false;

    void add(const StreamSample& row) {
        sum += row.bitrate_kbps;
        ++rows;
        pushed = pushed || (row.is_upload && row.bitrate_kbps >= kPushKbps);
    }
    bool passes() const { return pushed && sum / static_cast<double>(rows) >= kPushKbps; }
};

// Every stream row of the window whose snapshot was read, kept compact, with the push test of each key.
struct StreamWindow {
    std::vector<StreamSample> rows;
    Interned<std::string> keys;
    Interned<std::string> protocols;
    Interned<StreamVariant> variants;
    std::vector<PushTest> push_tests;  // by key

    void add(store::StreamWindowRow&& row, std::uint32_t snapshot) {
        StreamSample sample;
        sample.key = keys.id(records::stream_key(row.domain, row.ip, row.port)).first;
        if (sample.key == push_tests.size()) push_tests.emplace_back();
        std::uint32_t protocol = protocols.id(std::move(row.protocol)).first;
        sample.variant =
            variants.id({sample.key, protocol, std::move(row.domain), std::move(row.ip), row.port}).first;
        sample.bitrate_kbps = row.bitrate_kbps;
        sample.stability_pct = row.stability_pct;
        sample.total_bytes = static_cast<std::int64_t>(row.total_bytes);
        sample.snapshot = snapshot;
        sample.is_upload = row.is_upload;
        auto keep = [&](const std::optional<double>& value, double StreamSample::*column, std::uint8_t flag) {
            if (!value) return;
            sample.*column = *value;
            sample.present |= flag;
        };
        keep(row.tcp_retrans_pct, &StreamSample::tcp_retrans_pct, StreamSample::kTcpRetrans);
        keep(row.udp_loss_pct, &StreamSample::udp_loss_pct, StreamSample::kUdpLoss);
        keep(row.rtt_ms, &StreamSample::rtt_ms, StreamSample::kRtt);
        keep(row.jitter_ms, &StreamSample::jitter_ms, StreamSample::kJitter);
        push_tests[sample.key].add(sample);
        rows.push_back(sample);
    }
};

std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier) {
    return window_length_ms(earlier, later);
}

// Drops of at least two samples under 70 % of the mean of the five samples before them (a mean of at least
// 1000 kbps); the scan resumes after each drop. `bitrates` are in time order, `times` their snapshot times.
void detect_stutter_events(const std::string& key, const std::vector<double>& bitrates,
                           const std::vector<std::int64_t>& times, std::vector<StutterEvent>& events) {
    std::size_t n = bitrates.size();
    if (n < kBaselineSamples + 2) return;
    for (std::size_t i = kBaselineSamples; i + 2 <= n;) {
        double baseline = 0;
        for (std::size_t k = i - kBaselineSamples; k < i; ++k) baseline += bitrates[k];
        baseline /= static_cast<double>(kBaselineSamples);
        if (baseline < kPushKbps) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && bitrates[j] < kStutterShare * baseline) ++j;
        if (j - i <= 1) {
            ++i;
            continue;
        }
        double lowest = bitrates[i];
        for (std::size_t k = i + 1; k < j; ++k) lowest = std::min(lowest, bitrates[k]);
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

// One push stream's summary from its rows in time order.
StreamSummary stream_summary(const StreamWindow& window, const std::vector<const StreamSample*>& rows) {
    const StreamSample& first = *rows.front();
    const StreamVariant& variant = window.variants[first.variant];
    StreamSummary stream;
    stream.domain = variant.domain;
    stream.ip = variant.ip;
    stream.port = variant.port;
    stream.protocol = window.protocols[variant.protocol];
    double sum = 0;
    double stability = std::numeric_limits<double>::infinity();
    stream.totalBytes = first.total_bytes;
    RunningMean rtt, jitter;
    for (const StreamSample* row : rows) {
        sum += row->bitrate_kbps;
        stream.totalBytes = std::max(stream.totalBytes, row->total_bytes);
        stability = std::min(stability, row->stability_pct);
        if (row->present & StreamSample::kTcpRetrans) keep_max(stream.tcpRetransMaxPct, row->tcp_retrans_pct);
        if (row->present & StreamSample::kUdpLoss) keep_max(stream.udpLossMaxPct, row->udp_loss_pct);
        rtt.add(row->optional(&StreamSample::rtt_ms, StreamSample::kRtt));
        jitter.add(row->optional(&StreamSample::jitter_ms, StreamSample::kJitter));
    }
    stream.avgBitrateKbps = sum / static_cast<double>(rows.size());
    stream.stabilityMinPct = std::isfinite(stability) ? stability : 0.0;
    stream.rttAvgMs = rtt.mean();
    stream.jitterAvgMs = jitter.mean();
    stream.sampleCount = static_cast<std::uint32_t>(rows.size());
    return stream;
}

}  // namespace

std::optional<LiveSummary> summarize_live(store::Connection& connection, std::int64_t start_ms,
                                          std::int64_t end_ms) {
    auto reading = store::LiveWindowReading::begin(connection, start_ms, end_ms);
    if (!reading) return std::nullopt;
    std::vector<Snapshot> snapshots;
    snapshots.reserve(reading->snapshot_count().value_or(0));
    std::set<std::string> run_ids;
    auto read = reading->snapshots([&](store::SnapshotWindowRow&& row) {
        snapshots.push_back({row.id, row.ts_ms});
        run_ids.insert(std::move(row.run_id));
    });
    if (!read || snapshots.empty()) return std::nullopt;
    SnapshotPositions positions(snapshots);

    // Rows of snapshots that could not be read are left out, as their snapshot is; rows read before a
    // failing statement still count.
    StreamWindow streams;
    streams.rows.reserve(reading->stream_count().value_or(0));
    (void)reading->streams([&](store::StreamWindowRow&& row) {
        if (auto at = positions.find(row.snapshot_id)) streams.add(std::move(row), *at);
    });

    LiveSummary summary;
    summary.snapshotsCount = snapshots.size();
    summary.runIds.assign(run_ids.begin(), run_ids.end());

    // From here on only push rows count; they stay in query order.
    std::erase_if(streams.rows,
                  [&](const StreamSample& row) { return !streams.push_tests[row.key].passes(); });
    const std::vector<StreamSample>& push_rows = streams.rows;

    std::vector<double> totals(snapshots.size(), 0.0);
    std::vector<std::uint32_t> counts(snapshots.size(), 0);
    RunningMean rtt, jitter;
    std::vector<ProtocolCount> protocols;
    std::vector<std::optional<std::size_t>> protocol_slot(streams.protocols.size());
    for (const StreamSample& row : push_rows) {
        totals[row.snapshot] += row.bitrate_kbps;
        ++counts[row.snapshot];
        if (row.present & StreamSample::kTcpRetrans) keep_max(summary.tcpRetransMaxPct, row.tcp_retrans_pct);
        if (row.present & StreamSample::kUdpLoss) keep_max(summary.udpLossMaxPct, row.udp_loss_pct);
        keep_min(summary.stabilityMinPct, row.stability_pct);
        rtt.add(row.optional(&StreamSample::rtt_ms, StreamSample::kRtt));
        jitter.add(row.optional(&StreamSample::jitter_ms, StreamSample::kJitter));
        std::uint32_t protocol = streams.variants[row.variant].protocol;
        if (!protocol_slot[protocol]) {
            protocol_slot[protocol] = protocols.size();
            protocols.push_back(ProtocolCount{streams.protocols[protocol], 0});
        }
        ++protocols[*protocol_slot[protocol]].count;
    }
    double total_sum = 0;
    for (double total : totals) {
        total_sum += total;
        summary.maxTotalBitrateKbps = std::max(summary.maxTotalBitrateKbps, total);
    }
    summary.avgTotalBitrateKbps = total_sum / static_cast<double>(snapshots.size());
    summary.activeTargetMax = *std::max_element(counts.begin(), counts.end());
    summary.streamCountMax = summary.activeTargetMax;
    summary.rttAvgMs = rtt.mean();
    summary.jitterAvgMs = jitter.mean();
    std::stable_sort(protocols.begin(), protocols.end(),
                     [](const ProtocolCount& a, const ProtocolCount& b) { return a.count > b.count; });
    summary.protocolDistribution = std::move(protocols);

    // The push rows stream by stream, streams in order of first appearance, each in time order (query
    // order among equal times).
    std::vector<const StreamSample*> ordered;
    ordered.reserve(push_rows.size());
    for (const StreamSample& row : push_rows) ordered.push_back(&row);
    std::stable_sort(ordered.begin(), ordered.end(), [&](const StreamSample* a, const StreamSample* b) {
        std::uint32_t key_a = a->key, key_b = b->key;
        if (key_a != key_b) return key_a < key_b;
        return snapshots[a->snapshot].ts_ms < snapshots[b->snapshot].ts_ms;
    });
    std::vector<const StreamSample*> group;
    std::vector<double> bitrates;
    std::vector<std::int64_t> times;
    for (std::size_t from = 0; from < ordered.size();) {
        std::uint32_t key = ordered[from]->key;
        std::size_t to = from;
        while (to < ordered.size() && ordered[to]->key == key) ++to;
        group.assign(ordered.begin() + static_cast<std::ptrdiff_t>(from),
                     ordered.begin() + static_cast<std::ptrdiff_t>(to));
        bitrates.clear();
        times.clear();
        for (const StreamSample* row : group) {
            bitrates.push_back(row->bitrate_kbps);
            times.push_back(snapshots[row->snapshot].ts_ms);
        }
        detect_stutter_events(streams.keys[key], bitrates, times, summary.stutterEvents);
        summary.topStreams.push_back(stream_summary(streams, group));
        from = to;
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
