/*
 * Turns the current row of a statement into a stored struct, with one reader per kind of row. Each
 * reader wraps the caller's RowReader in a RuledRow, which decides column by column whether a bad
 * value refuses the row or is replaced. Failures are recorded in the RowReader and not returned
 * here, so the caller must check it before using the struct. Column numbers are positions in the
 * SELECT, so they must agree with both the column lists and the column enums.
 */
#include "store/table_rows.hpp"

#include "store/row_reader.hpp"

namespace pathlyra::store {

namespace {

// A row's columns taken by one rule; those the reader does not take, leniently.
struct RuledRow {
    // A reference, so that errors land in the caller's reader and the caller can go on to read
    // further columns from it.
    RowReader& r;
    RowRule rule;
    // One bit per column position, which limits a table to columns 0 to 31.
    std::uint32_t taken;

    // Reducing the typed set to its bits here lets one RuledRow serve every column enum.
    template <class Column>
    RuledRow(RowReader& reader, RowRule how, Columns<Column> columns)
        : r(reader), rule(how), taken(columns.bits()) {}

    // With columns 1 and 2 taken the mask is 6: shifted by 2 it ends in 1, so column 2 is taken;
    // shifted by 3 it is 0, so column 3 is not.
    bool takes(int column) const { return (taken >> column & 1u) != 0; }
    // Used for optional values only; a plain value in the taken set stays strict under any rule.
    bool lenient(int column) const { return rule == RowRule::lenient || !takes(column); }

    // A column outside the set yields 0 when unreadable, which cannot be told from a stored 0.
    std::int64_t integer(int column) {
        return takes(column) ? r.integer(column) : r.lenient_integer(column).value_or(0);
    }
    double real(int column) { return takes(column) ? r.real(column) : r.lenient_real(column).value_or(0); }
    // Untaken text falls back to an empty string. For taken text, only as_stored skips the UTF-8
    // reading.
    std::string text(int column) {
        if (!takes(column)) return r.lenient_utf8_text(column).value_or(std::string());
        return rule == RowRule::as_stored ? r.text(column) : r.utf8_text(column);
    }
    // Under the lenient rule even a taken column becomes absent instead of refusing the row.
    std::optional<std::string> optional_text(int column) {
        if (lenient(column)) return r.lenient_utf8_text(column);
        return rule == RowRule::as_stored ? r.optional_text(column) : r.optional_utf8_text(column);
    }
    std::optional<double> figure(int column) {
        return lenient(column) ? r.lenient_real(column) : r.optional_real(column);
    }
    std::optional<std::int64_t> count(int column) {
        return lenient(column) ? r.lenient_integer(column) : r.optional_integer(column);
    }
};

}  // namespace

StoredLatencySample read_latency_sample(RowReader& r, RowRule rule, Columns<LatencyColumn> taken) {
    RuledRow row{r, rule, taken};
    StoredLatencySample sample;
    sample.ts_ms = row.integer(0);
    sample.target = row.text(1);
    sample.latency_ms = row.real(2);
    sample.packet_loss_pct = row.figure(3);
    sample.jitter_ms = row.figure(4);
    return sample;
}

// The rule is fixed because there is no text column; the set alone decides which figures are
// strict.
StoredSpeedResult read_speed_result(RowReader& r, Columns<SpeedColumn> taken) {
    RuledRow row{r, RowRule::as_stored, taken};
    StoredSpeedResult result;
    result.ts_ms = row.integer(0);
    result.download_mbps = row.figure(1);
    result.upload_mbps = row.figure(2);
    result.latency_ms = row.figure(3);
    result.jitter_ms = row.figure(4);
    return result;
}

StoredResourceSample read_resource_sample(RowReader& r, Columns<ResourceColumn> taken) {
    RuledRow row{r, RowRule::as_stored, taken};
    StoredResourceSample sample;
    sample.ts_ms = row.integer(0);
    sample.cpu_overall_pct = row.real(1);
    sample.memory_used_mb = row.integer(2);
    sample.memory_total_mb = row.integer(3);
    sample.disk_used_gb = row.real(4);
    sample.disk_total_gb = row.real(5);
    sample.net_rx_bps = row.integer(6);
    sample.net_tx_bps = row.integer(7);
    return sample;
}

StoredOpticalResult read_optical_result(RowReader& r, RowRule rule, Columns<OpticalColumn> taken) {
    RuledRow row{r, rule, taken};
    StoredOpticalResult result;
    result.ts_ms = row.integer(0);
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

StoredFastTrace read_fast_trace(RowReader& r, RowRule rule, Columns<FastTraceColumn> taken) {
    RuledRow row{r, rule, taken};
    StoredFastTrace run;
    run.ts_ms = row.integer(0);
    run.target = row.text(1);
    run.total_hops = row.count(2);
    // Any non-zero integer means reached. If the column is not taken, an unreadable value reads as
    // not reached.
    run.reached = row.integer(3) != 0;
    run.duration_ms = row.count(4);
    return run;
}

StoredPreciseTrace read_precise_trace(RowReader& r, RowRule rule, Columns<PreciseTraceColumn> taken) {
    RuledRow row{r, rule, taken};
    StoredPreciseTrace run;
    run.ts_ms = row.integer(0);
    run.target = row.text(1);
    run.dest_ip = row.optional_text(2);
    run.paths_count = row.count(3);
    run.unique_paths = row.count(4);
    run.avg_quality_score = row.figure(5);
    run.min_quality_score = row.figure(6);
    run.stable_paths = row.count(7);
    run.unstable_paths = row.count(8);
    // The flag sits at column 9, between the path counts and the duration, unlike the fast trace
    // where it is column 3.
    run.reached = row.integer(9) != 0;
    run.duration_ms = row.count(10);
    return run;
}

StoredStreamMetric read_stream_metric(RowReader& r, RowRule rule, Columns<StreamColumn> taken) {
    RuledRow row{r, rule, taken};
    StoredStreamMetric metric;
    metric.snapshot_id = row.integer(0);
    // Column 1 is passed over, as is column 11; a caller that wants them reads them itself.
    metric.ip = row.text(2);
    metric.port = row.integer(3);
    metric.protocol = row.text(4);
    metric.bitrate_kbps = row.real(5);
    metric.tcp_retrans_pct = row.figure(6);
    metric.udp_loss_pct = row.figure(7);
    // Unlike the loss and delay figures around it, this one is not optional, so when taken it can
    // refuse the row even under the lenient rule.
    metric.stability_pct = row.real(8);
    metric.rtt_ms = row.figure(9);
    metric.jitter_ms = row.figure(10);
    return metric;
}

}  // namespace pathlyra::store
