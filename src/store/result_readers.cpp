/*
 * Turns stored history rows into typed points for the resource chart and into one JSON text for a
 * time window. query_history_window runs its queries on one connection and hands each row to a
 * maker such as resource_row. The makers read through a RowReader, which keeps the first failed
 * read, so done() drops the half-read object and the error ends that query. The chart takes its
 * own path through kChartSql and chart_point. push_stream_row and chart_point read columns by
 * position, so their SELECT lists must change together with them.
 */
#include "store/result_readers.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "store/history_db.hpp"
#include "store/row_reader.hpp"
#include "store/table_rows.hpp"

namespace pathlyra::store {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;

json::Json number(double value) {
    // JSON has no NaN or infinity, so either becomes null.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

json::Json optional_number(const std::optional<double>& value) {
    return value ? number(*value) : json::Json(nullptr);
}

// With one decimal, 0.25 is scaled to 2.5, rounded to 3 and divided back to 0.3.
double round_to(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;  // std::round rounds half away from zero
}

json::Json rounded(const std::optional<double>& value, int decimals) {
    return value ? number(round_to(*value, decimals)) : json::Json(nullptr);
}

// Three outcomes: a failed read or an out-of-range value is an error, SQL NULL is an empty
// optional, anything else is the value.
Result<std::optional<std::uint32_t>> optional_u32(const Statement& row, int column) {
    auto value = row.optional_integer(column);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::uint32_t>();
    // Tested before the cast, which would wrap silently: 4'294'967'296 would become 0.
    if (**value < 0 || **value > std::numeric_limits<std::uint32_t>::max()) {
        return fail("value " + std::to_string(**value) + " at index " + std::to_string(column) +
                    " is out of range for an unsigned 32-bit integer");
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**value));
}

// A total of zero or less gives 0 rather than a division by zero. The casts come before the
// division, as integers would cut 8192 / 16384 to 0 instead of giving 50 %.
double memory_pct(std::int64_t used, std::int64_t total) {
    return total <= 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(total) * 100.0;
}

// The window's resource rows and the chart show no disk use.
constexpr Columns<ResourceColumn> kShownResourceColumns =
    Columns<ResourceColumn>::all_but({ResourceColumn::disk_used_gb, ResourceColumn::disk_total_gb});

Result<json::Json> resource_row(const Statement& statement) {
    RowReader r{statement, {}};
    StoredResourceSample sample = read_resource_sample(r, kShownResourceColumns);
    // The object is built even after a failed read, from the fallback values; done() then returns
    // the error in its place. The rates are divided by 125000 before rounding, so a stored
    // 1'250'000 is shown as 10.0.
    return r.done({{"t", sample.ts_ms},
                   {"time", format_hms(sample.ts_ms)},
                   {"cpu", rounded(sample.cpu_overall_pct, 1)},
                   {"mem", rounded(memory_pct(sample.memory_used_mb, sample.memory_total_mb), 1)},
                   {"rx", rounded(static_cast<double>(sample.net_rx_bps) / 125000.0, 1)},
                   {"tx", rounded(static_cast<double>(sample.net_tx_bps) / 125000.0, 1)}});
}

Result<json::Json> latency_row(const Statement& statement) {
    RowReader r{statement, {}};
    StoredLatencySample sample = read_latency_sample(r, RowRule::as_stored, Columns<LatencyColumn>::all());
    // Latency, loss and jitter go out unrounded, unlike the resource figures; an absent loss or
    // jitter is null.
    return r.done({{"t", sample.ts_ms},
                   {"time", format_hms(sample.ts_ms)},
                   {"site", sample.target},
                   {"ms", number(sample.latency_ms)},
                   {"loss", optional_number(sample.packet_loss_pct)},
                   {"jitter", optional_number(sample.jitter_ms)}});
}

Result<json::Json> speed_row(const Statement& statement) {
    RowReader r{statement, {}};
    using enum SpeedColumn;
    // Asks for these four columns only, so a further key below needs its column added to this list
    // too.
    StoredSpeedResult result = read_speed_result(r, {ts_ms, download_mbps, upload_mbps, latency_ms});
    return r.done({{"t", result.ts_ms},
                   {"time", format_hms(result.ts_ms)},
                   {"dl", optional_number(result.download_mbps)},
                   {"ul", optional_number(result.upload_mbps)},
                   {"lat", optional_number(result.latency_ms)}});
}

// The indexes follow the final SELECT of kPushSeriesSql. Columns 3 to 5 are optional because MAX
// and MIN over a snapshot without push rows give NULL, while COALESCE and COUNT make columns 1 and
// 2 zero there.
Result<json::Json> push_stream_row(const Statement& statement) {
    RowReader r{statement, {}};
    std::int64_t t = r.integer(0);
    double kbps = r.real(1);
    std::int64_t streams = r.integer(2);
    auto tcp = r.optional_real(3), udp = r.optional_real(4), stab = r.optional_real(5);
    return r.done({{"t", t},
                   {"time", format_hms(t)},
                   {"streams", streams},
                   {"kbps", rounded(kbps, 1)},
                   {"tcpRtx", rounded(tcp, 2)},
                   {"udpLoss", rounded(udp, 2)},
                   {"stab", rounded(stab, 1)}});
}

}  // namespace

namespace {

// Rows are numbered inside the window, so its first row is always kept: a ?3 of 3 keeps rows 1, 4
// and 7.
const std::string kThinnedResourceSql = sql_of(
    {"WITH numbered AS (SELECT ", kResourceSampleColumns,
     ", ROW_NUMBER() OVER (ORDER BY ts_ms) AS rn FROM resource_samples WHERE ts_ms BETWEEN ?1 AND ?2 ) "
     "SELECT ",
     kResourceSampleColumns, " FROM numbered WHERE (rn - 1) % ?3 = 0 ORDER BY ts_ms"});
// The chart's own columns follow the table's.
const std::string kChartSql = sql_of({"SELECT ", kResourceSampleColumns,
                                      ", disk_active_pct, gpu_utilization_pct, COALESCE(is_anomaly, 0) FROM "
                                      "resource_samples WHERE ts_ms > ?1 ORDER BY ts_ms ASC"});
// Every row of the scene of a site that was pinged: one that lost every request reads as its 100 % loss.
const std::string kLatencyWindowSql =
    sql_of({"SELECT ", kLatencySampleColumns,
            " FROM latency_samples WHERE ts_ms BETWEEN ?1 AND ?2 AND scene = ?3 AND ", kPingedLatency,
            " ORDER BY ts_ms"});
const std::string kSpeedWindowSql = sql_of(
    {"SELECT ", kSpeedResultColumns, " FROM speed_results WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms"});

}  // namespace

// A view into the string above, so it must stay below it: objects in one file are initialised in
// order of definition. It sits outside the unnamed namespace because the header declares it
// extern.
const std::string_view kResourceWindowSql = kThinnedResourceSql;

namespace {

// The push-row condition belongs to the LEFT JOIN, not to WHERE, so a snapshot without push
// streams stays in the series with zero bitrate and count. Bitrates are summed, but loss,
// retransmission and stability take the worst stream: 2500 and 4000 kbps with 0.5 and 2.0 loss
// give 6500, 2 streams and 2.0. Numbering follows the grouping, so ?3 thins whole snapshots, not
// single streams.
const std::string kPushSeriesSql = sql_of(
    {"WITH judged_rows AS (SELECT * FROM live_stream_metrics WHERE snapshot_id IN (SELECT id FROM live_snapshots "
     "WHERE ts_ms BETWEEN ?1 AND ?2)), ",
     kPushStreams,
     ", grouped AS (SELECT s.ts_ms, COALESCE(SUM(m.bitrate_kbps), 0) AS total_bitrate_kbps, COUNT(m.snapshot_id) "
     "AS active_target_count, MAX(m.tcp_retrans_pct) AS tcp_rtx, MAX(m.udp_loss_pct) AS udp_loss, "
     "MIN(m.stability_pct) AS stab FROM live_snapshots s LEFT JOIN live_stream_metrics m ON m.snapshot_id = s.id "
     "AND ",
     kIsPushRow,
     " WHERE s.ts_ms BETWEEN ?1 AND ?2 GROUP BY s.id ), numbered AS (SELECT *, ROW_NUMBER() OVER (ORDER BY "
     "ts_ms) AS rn FROM grouped ) SELECT ts_ms, total_bitrate_kbps, active_target_count, tcp_rtx, udp_loss, "
     "stab FROM numbered WHERE (rn - 1) % ?3 = 0 ORDER BY ts_ms"});

}  // namespace

const std::string_view kPushStreamSql = kPushSeriesSql;

namespace {

Result<ResourceChartPoint> chart_point(const Statement& row) {
    RowReader r{row, {}};
    StoredResourceSample sample = read_resource_sample(r, kShownResourceColumns);
    // Indexes 8 to 10 are the columns kChartSql appends to kResourceSampleColumns; a change in the
    // length of that shared list shifts them.
    auto disk = r.take(optional_u32(row, 8), std::optional<std::uint32_t>());
    auto gpu = r.take(optional_u32(row, 9), std::optional<std::uint32_t>());
    bool anomaly = r.integer(10) != 0;
    // Checked before the point is built, or fallback zeros would pass for measured values.
    if (!r.error.empty()) return fail(r.error);
    float memory = sample.memory_total_mb <= 0 ? 0.0f
                                               : static_cast<float>(sample.memory_used_mb) /
                                                     static_cast<float>(sample.memory_total_mb) * 100.0f;
    return ResourceChartPoint{sample.ts_ms,
                              static_cast<float>(sample.cpu_overall_pct),
                              memory,
                              disk,
                              gpu,
                              sample.net_rx_bps,
                              sample.net_tx_bps,
                              anomaly};
}

}  // namespace

Result<std::vector<ResourceChartPoint>> query_resource_chart(DataStoreState& state, std::int64_t since_ms) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    auto statement = connection->prepare(kChartSql);
    if (!statement) return fail("prepare chart query failed: " + statement.error());
    if (auto bound = statement->bind(1, since_ms); !bound)
        return fail("chart query failed: " + bound.error());
    std::vector<ResourceChartPoint> points;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return fail("chart row read failed: " + stepped.error());
        if (*stepped == StepResult::Done) return points;
        // Read before the next step, as the statement exposes only its current row. A row that
        // fails to read fails the whole chart, and the points gathered so far are dropped.
        auto point = chart_point(*statement);
        if (!point) return fail("chart row read failed: " + point.error());
        points.push_back(*point);
    }
}

// The step must be at least 1: in SQLite a modulo by zero is NULL, which would filter out every
// row.
Result<std::vector<json::Json>> query_push_stream_series(Connection& connection, std::int64_t start_ms,
                                                         std::int64_t end_ms, std::int64_t step) {
    auto rows = rows_as_json(connection, kPushStreamSql, push_stream_row, start_ms, end_ms, step);
    if (!rows) return fail(rows.error());
    return std::vector<json::Json>(rows->begin(), rows->end());
}

// The scene narrows the latency rows and decides whether the live series is read; resource and
// speed rows are taken whatever their scene. An error in any of those three queries fails the
// whole call.
Result<std::string> query_history_window(DataStoreState& state, std::string_view scene, std::int64_t start_ms,
                                         std::int64_t end_ms) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    const std::int64_t length = end_ms > start_ms ? end_ms - start_ms : 0;
    // A 24-hour window gives a step of 24, which keeps rows 1, 25, 49 and so on. Below two hours
    // the step is 1 and every row stays; an empty or reversed window also gets 1, never 0.
    const std::int64_t step = std::max<std::int64_t>(length / kHourMs, 1);

    auto resources = rows_as_json(*connection, kResourceWindowSql, resource_row, start_ms, end_ms, step);
    if (!resources) return fail(resources.error());
    auto latency = rows_as_json(*connection, kLatencyWindowSql, latency_row, start_ms, end_ms, scene);
    if (!latency) return fail(latency.error());
    auto speed = rows_as_json(*connection, kSpeedWindowSql, speed_row, start_ms, end_ms);
    if (!speed) return fail(speed.error());
    // Starts as an array so that other scenes still get the key, with an empty list.
    json::Json live = json::Json::array();
    if (scene == "live") {
        // A failing series leaves the list empty; the rest of the window still serves the analysis.
        if (auto series = query_push_stream_series(*connection, start_ms, end_ms, step)) live = *series;
    }
    json::Json window = {{"latencySamples", std::move(*latency)},
                         {"liveSnapshots", std::move(live)},
                         {"resourceSamples", std::move(*resources)},
                         {"speedResults", std::move(*speed)}};
    return json::dump(window);
}

std::string format_hms(std::int64_t ts_ms) {
    // Days of the calendar's range, -262144-01-01 to 262143-12-31, counted from 1970-01-01.
    constexpr std::int64_t kFirstDay = -96'465'659;
    constexpr std::int64_t kLastDay = 95'026'601;
    // Rounds down, where plain division would round towards zero: -1 ms belongs to second -1, not
    // to second 0. The day below is found the same way.
    std::int64_t seconds = ts_ms / 1000 - (ts_ms % 1000 < 0 ? 1 : 0);
    std::int64_t day = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    if (day < kFirstDay || day > kLastDay) return "??:??:??";
    // Eight hours in seconds, a fixed offset, so 0 ms reads "08:00:00". The range check above uses
    // the day before this shift.
    std::int64_t local = seconds + 28'800;
    // The remainder can be negative before 1970, so a day is added and the modulo taken again: a
    // local time of -1'200 becomes 85'200, which is "23:40:00".
    std::int64_t of_day = ((local % 86400) + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    return text;
}

}  // namespace pathlyra::store
