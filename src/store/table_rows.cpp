#include "store/table_rows.hpp"

#include "store/row_reader.hpp"

namespace pathlyra::store {

namespace {

// A row's columns taken by one rule.
struct RuledRow {
    RowReader& r;
    RowRule rule;

    std::string text(int column) { return rule == RowRule::as_stored ? r.text(column) : r.utf8_text(column); }
    std::optional<std::string> optional_text(int column) {
        switch (rule) {
            case RowRule::as_stored:
                return r.optional_text(column);
            case RowRule::utf8:
                return r.optional_utf8_text(column);
            case RowRule::lenient:
                break;
        }
        auto value = r.row.text(column);
        if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
        return std::move(*value);
    }
    std::optional<double> figure(int column) {
        if (rule != RowRule::lenient) return r.optional_real(column);
        auto value = r.row.real(column);
        return value ? std::optional<double>(*value) : std::nullopt;
    }
    std::optional<std::int64_t> count(int column) {
        if (rule != RowRule::lenient) return r.optional_integer(column);
        auto value = r.row.integer(column);
        return value ? std::optional<std::int64_t>(*value) : std::nullopt;
    }
};

}  // namespace

StoredLatencySample read_latency_sample(RowReader& r, RowRule rule) {
    RuledRow row{r, rule};
    StoredLatencySample sample;
    sample.ts_ms = r.integer(0);
    sample.target = row.text(1);
    sample.latency_ms = r.real(2);
    sample.packet_loss_pct = row.figure(3);
    sample.jitter_ms = row.figure(4);
    return sample;
}

StoredSpeedResult read_speed_result(RowReader& r) {
    StoredSpeedResult result;
    result.ts_ms = r.integer(0);
    result.download_mbps = r.optional_real(1);
    result.upload_mbps = r.optional_real(2);
    result.latency_ms = r.optional_real(3);
    result.jitter_ms = r.optional_real(4);
    return result;
}

StoredResourceSample read_resource_sample(RowReader& r) {
    StoredResourceSample sample;
    sample.ts_ms = r.integer(0);
    sample.cpu_overall_pct = r.real(1);
    sample.memory_used_mb = r.integer(2);
    sample.memory_total_mb = r.integer(3);
    sample.disk_used_gb = r.real(4);
    sample.disk_total_gb = r.real(5);
    sample.net_rx_bps = r.integer(6);
    sample.net_tx_bps = r.integer(7);
    return sample;
}

StoredOpticalResult read_optical_result(RowReader& r, RowRule rule) {
    RuledRow row{r, rule};
    StoredOpticalResult result;
    result.ts_ms = r.integer(0);
    result.status = row.text(1);
    result.optical_power_rx = row.figure(2);
    result.optical_power_tx = row.figure(3);
    result.attenuation_up_db = row.figure(4);
    result.attenuation_down_db = row.figure(5);
    result.rate_down_mbps = row.figure(6);
    result.rate_up_mbps = row.figure(7);
    result.error_code = row.optional_text(8);
    result.error_message = row.optional_text(9);
    return result;
}

StoredFastTrace read_fast_trace(RowReader& r, RowRule rule) {
    RuledRow row{r, rule};
    StoredFastTrace run;
    run.ts_ms = r.integer(0);
    run.target = row.text(1);
    run.total_hops = row.count(2);
    run.reached = r.integer(3) != 0;
    run.duration_ms = row.count(4);
    return run;
}

StoredPreciseTrace read_precise_trace(RowReader& r, RowRule rule) {
    RuledRow row{r, rule};
    StoredPreciseTrace run;
    run.ts_ms = r.integer(0);
    run.target = row.text(1);
    run.dest_ip = row.optional_text(2);
    run.paths_count = row.count(3);
    run.unique_paths = row.count(4);
    run.avg_quality_score = row.figure(5);
    run.min_quality_score = row.figure(6);
    run.stable_paths = row.count(7);
    run.unstable_paths = row.count(8);
    run.reached = r.integer(9) != 0;
    run.duration_ms = row.count(10);
    return run;
}

StoredStreamMetric read_stream_metric(RowReader& r, RowRule rule) {
    RuledRow row{r, rule};
    StoredStreamMetric metric;
    metric.snapshot_id = r.integer(0);
    metric.ip = row.text(2);
    metric.port = r.integer(3);
    metric.protocol = row.text(4);
    metric.bitrate_kbps = r.real(5);
    metric.tcp_retrans_pct = row.figure(6);
    metric.udp_loss_pct = row.figure(7);
    metric.stability_pct = r.real(8);
    metric.rtt_ms = row.figure(9);
    metric.jitter_ms = row.figure(10);
    return metric;
}

}  // namespace pathlyra::store
