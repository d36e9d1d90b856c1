/*
 * Turns the counters of the live streams into the measures a poll shows, and keeps and stores the
 * results. A poll enters through get_live_snapshot, which closes the rate intervals first, then
 * builds the rows, appends the snapshot to the history and saves it if a run is open. The stream
 * table, the history and the save notice share one lock, which is released between these steps.
 * The measuring functions only read a stream's counters, so they show the state left by the last
 * closed interval.
 */
#include "live/snapshots.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/rounding.hpp"
#include "live/stream_intake.hpp"
#include "region/ip_region.hpp"
#include "store/history_fault.hpp"
#include "store/sample_writers.hpp"

namespace pathlyra::live {

namespace {

// Prefers capture timestamps, so the length is that of the traffic: 1,000,000 to 3,500,000 us
// gives 2.5 s. Without a first packet, or with a last one stamped earlier than it, the time since
// creation on the steady clock is used.
double duration_seconds(const LiveStreamStats& stats, SteadyTime now) {
    if (stats.first_packet_us != 0 && stats.last_packet_us >= stats.first_packet_us)
        return double(stats.last_packet_us - stats.first_packet_us) / 1e6;
    return std::chrono::duration<double>(now - stats.created_at).count();
}

double mean_of(const std::deque<double>& values) {
    if (values.empty()) return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// The values of a stream are passed by position, so their order must match the fields of the
// stored row. Download rate, process name and region are not stored.
store::LiveSnapshotRow stored_form(const records::LiveSnapshot& snapshot) {
    store::LiveSnapshotRow row;
    row.timestamp_ms = static_cast<std::int64_t>(snapshot.timestampMs);
    row.total_bitrate_kbps = snapshot.totalBitrateKbps;
    row.active_target_count = snapshot.activeTargetCount;
    for (const auto& stream : snapshot.streams)
        row.streams.push_back({stream.domain, stream.ip, stream.port, stream.protocol, stream.bitrateKbps,
                               stream.tcpRetransPct, stream.udpLossPct, stream.stabilityPct, stream.rttMs,
                               stream.jitterMs, stream.durationSecs, stream.totalPackets, stream.totalBytes,
                               stream.isUpload});
    return row;
}

}  // namespace

// Stability is 100 minus the standard deviation as a percentage of the mean upload rate. Rates of
// 800, 1200, 1000, 1000 and 1000 have mean 1000 and deviation 126.5, giving about 87.35. Fewer
// than five rates are too few to judge and count as fully stable.
double stream_stability_pct(const LiveStreamStats& stats) {
    const auto& values = stats.rate_history.values();
    if (values.size() < 5) return 100;
    const double mean = mean_of(values);
    // An idle stream has a mean near zero, which must not become the divisor below.
    if (mean < 0.001) return 100;
    double squares = 0;
    for (double x : values) squares += (x - mean) * (x - mean);
    const double sd = std::sqrt(squares / double(values.size()));
    return std::clamp((1 - sd / mean) * 100, 0.0, 100.0);
}

// For UDP this is the 95th percentile of the gaps between packets, not a round trip; for TCP it is
// the mean of the measured round trips. Nothing is returned until there is a sample.
std::optional<double> stream_rtt_p95(const LiveStreamStats& stats) {
    if (stats.udp_packets > 0) {
        std::vector<double> values(stats.udp_interval_history.values().begin(),
                                   stats.udp_interval_history.values().end());
        if (values.empty()) return std::nullopt;
        std::sort(values.begin(), values.end());
        // Nearest rank on a zero-based index: with 20 values, 19 * 0.95 = 18.05 rounds to 18, the
        // second largest.
        auto index = static_cast<std::size_t>(std::round(double(values.size() - 1) * 0.95));
        return values[index];
    }
    if (stats.rtt_history.empty()) return std::nullopt;
    return mean_of(stats.rtt_history.values());
}

// An upload must have sent at least 1 MiB, at least three times what it received, and reach 1000
// kbps by its latest, its average or its lifetime rate. Taking the largest of the three keeps a
// stream classified through a short lull.
bool is_upload_stream(const LiveStreamStats& stats, SteadyTime now) {
    if (stats.upload_bytes < 1048576) return false;
    if (double(stats.upload_bytes) / double(std::max<std::uint64_t>(stats.download_bytes, 1)) < 3)
        return false;
    // The one-second floor keeps a very short life from inflating the rate: 1,048,576 bytes in 0.2
    // s count as about 8389 kbps, not five times that.
    const double lifetime =
        double(stats.upload_bytes) * 8 / std::max(duration_seconds(stats, now), 1.0) / 1000;
    return std::max({stats.upload_kbps, mean_of(stats.rate_history.values()), lifetime}) >= 1000;
}

std::string capture_status_text(const CaptureStatus& status) {
    if (std::holds_alternative<CaptureRunning>(status)) return "running";
    if (const auto* error = std::get_if<CaptureError>(&status)) return "error: " + error->message;
    return "stopped";
}

records::LiveStreamRow build_stream_row(const LiveStreamStats& stats, SteadyTime now,
                                        region::IpRegionResolver* regions) {
    records::LiveStreamRow row;
    row.domain = stats.domain;
    row.ip = stats.remote_ip.text();
    row.port = stats.remote_port;
    row.protocol = stats.protocol;
    // The row's main bitrate is the upload rate alone; the sort order and the snapshot's total are
    // based on it.
    row.bitrateKbps = round2(stats.upload_kbps);
    row.downloadKbps = round2(stats.download_kbps);
    if (stats.tcp_data_segments > 0)
        row.tcpRetransPct = round2(double(stats.tcp_retransmissions) / double(stats.tcp_data_segments) * 100);
    if (auto loss = stream_loss_pct(stats)) row.udpLossPct = round2(*loss);
    row.stabilityPct = round2(stream_stability_pct(stats));
    if (auto rtt = stream_rtt_p95(stats)) row.rttMs = round2(*rtt);
    if (stats.udp_packets > 0) {
        // The first interval has nothing to be compared with, so jitter shows as 0 then and moves
        // from the second interval on. TCP waits for two round trips instead.
        if (stats.last_udp_interval_ms) row.jitterMs = round2(stats.udp_jitter_ms);
    } else if (stats.rtt_history.size() >= 2) {
        row.jitterMs = round2(stats.rtt_jitter_ms);
    }
    row.durationSecs = round1(duration_seconds(stats, now));
    // TCP adds only segments with payload here, while the byte totals include bare
    // acknowledgements too.
    row.totalPackets = stats.udp_packets + stats.tcp_data_segments;
    row.totalBytes = stats.upload_bytes + stats.download_bytes;
    row.uploadBytes = stats.upload_bytes;
    row.downloadBytes = stats.download_bytes;
    row.isUpload = is_upload_stream(stats, now);
    row.processName = stats.process_name;
    if (regions) row.region = regions->cached(row.ip);
    return row;
}

// Holds the lock until it returns, so the rows, status and drop count describe the same moment. It
// does not refresh rates; get_live_snapshot does that beforehand.
Result<records::LiveSnapshot> build_live_snapshot(LiveStreamState& state, const LiveEnvironment& environment,
                                                  region::IpRegionResolver* regions) {
    auto inner = state.inner.lock();
    if (!inner) return fail(lock_error(inner.error()));
    const auto now = environment.clock->steady_now();
    records::LiveSnapshot snapshot;
    if (regions)
        for (const auto& [key, stats] : (*inner)->streams) {
            auto text = stats.remote_ip.text();
            // Only addresses without a cached region are requested; a row takes whatever the cache
            // holds when it is built.
            if (!regions->cached(text)) regions->request(text);
        }
    for (const auto& [key, stats] : (*inner)->streams)
        snapshot.streams.push_back(build_stream_row(stats, now, regions));
    // A stable sort keeps streams with equal bitrates in table order, so idle rows do not swap
    // places between polls.
    std::stable_sort(snapshot.streams.begin(), snapshot.streams.end(),
                     [](const auto& a, const auto& b) { return a.bitrateKbps > b.bitrateKbps; });
    double sum = 0;
    for (const auto& row : snapshot.streams) sum += row.bitrateKbps;
    snapshot.totalBitrateKbps = round2(sum);
    snapshot.timestampMs = static_cast<std::uint64_t>(environment.clock->now_ms());
    snapshot.captureStatus = capture_status_text((*inner)->capture_status);
    snapshot.activeTargetCount = snapshot.streams.size();
    snapshot.droppedPackets = (*inner)->capture.dropped;
    return snapshot;
}

Result<records::LiveSnapshot> get_live_snapshot(LiveStreamState& state, store::DataStoreState& store,
                                                const LiveEnvironment& environment) {
    region::IpRegionResolver* regions = environment.regions ? environment.regions() : nullptr;
    refresh_stream_rates(state);
    auto snapshot = build_live_snapshot(state, environment, regions);
    if (!snapshot) return snapshot;
    {
        auto inner = state.inner.lock();
        if (!inner) return fail(lock_error(inner.error()));
        auto& history = (*inner)->history;
        if (history.size() >= kHistoryCapacity) history.pop_front();
        // The history copy is taken before notSaved is filled in below, so the notice travels only
        // with the returned snapshot.
        history.push_back(*snapshot);
    }
    // The run id is copied out so that the store is written without holding the lock the capture
    // thread needs for its packets.
    std::optional<std::string> run_id;
    if (auto inner = state.inner.lock()) run_id = (*inner)->run_id;
    // Written when the live write interval allows; a failure waits for the next poll.
    std::optional<Result<bool>> saved;
    if (run_id) saved = store::save_live_snapshot(store, *run_id, stored_form(*snapshot));
    // A failed save sets the notice and a completed write clears it. With no run, or when the
    // store skipped the write, an earlier notice stays.
    if (auto inner = state.inner.lock()) {
        if (saved && !*saved)
            (*inner)->unsaved = store::unsaved_notice(store, saved->error());
        else if (saved && **saved)
            (*inner)->unsaved.reset();
        snapshot->notSaved = (*inner)->unsaved;
    }
    return snapshot;
}

Result<std::vector<records::LiveSnapshot>> get_live_history(LiveStreamState& state,
                                                            std::optional<std::uint64_t> limit) {
    auto inner = state.inner.lock();
    if (!inner) return fail(lock_error(inner.error()));
    const auto& history = (*inner)->history;
    // Capping at the held size keeps the iterator below in range: a limit of 10 with 4 held
    // returns 4, and 0 returns none. The newest snapshots are chosen, oldest first.
    const std::uint64_t wanted = std::min<std::uint64_t>(limit.value_or(kHistoryCapacity), history.size());
    return std::vector<records::LiveSnapshot>(history.end() - static_cast<std::ptrdiff_t>(wanted),
                                              history.end());
}

Status clear_live_history(LiveStreamState& state) {
    auto inner = state.inner.lock();
    if (!inner) return fail(lock_error(inner.error()));
    (*inner)->history.clear();
    return {};
}

}  // namespace pathlyra::live
