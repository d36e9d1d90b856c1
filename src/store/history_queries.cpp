/*
 * Reads stored measurements for a time window and hands them back as typed rows. Fixed SQL texts
 * are put together from the shared column lists, a row maker turns one result row into one struct,
 * and the query functions open a connection, bind the window and run text and maker together.
 * Makers read columns by position, so a change to a column list or to the order of a SELECT has to
 * be matched in its maker. Metric rows and the newest trace go through rows_in_history, where an
 * unreadable row fails the call; the trace, optical and live readers drop such a row and go on.
 */
#include "store/history_queries.hpp"

#include "store/history_db.hpp"
#include "store/row_reader.hpp"

namespace pathlyra::store {

namespace {

// Every row of the window with its status, so that a lost or unmeasured site reads as such.
const std::string kLatencyMetricsSql =
    sql_of({"SELECT ", kLatencySampleColumns,
            ", status FROM latency_samples WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms LIMIT ?3"});
// BETWEEN takes in both ends of the window. The order is ascending before the limit cuts, so a
// full window loses its latest rows: with rows at 10, 20 and 30 and a limit of 2, those at 10 and
// 20 come back.
const std::string kSpeedMetricsSql =
    sql_of({"SELECT ", kSpeedResultColumns,
            " FROM speed_results WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms LIMIT ?3"});
const std::string kResourceMetricsSql =
    sql_of({"SELECT ", kResourceSampleColumns,
            " FROM resource_samples WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY "
            "ts_ms LIMIT ?3"});

// Ends inside the WHERE clause on purpose: add_trace_runs appends the optional target condition,
// the order and the limit, so nothing may follow the window test here.
const std::string kFastColumns =
    sql_of({"SELECT ", kFastTraceColumns, " FROM route_trace_results WHERE ts_ms BETWEEN ?1 AND ?2"});
const std::string kProbeColumns =
    sql_of({"SELECT ", kPreciseTraceColumns, " FROM route_probe_results WHERE ts_ms BETWEEN ?1 AND ?2"});

// Descending before the limit, so a full window loses its oldest results, the reverse of the
// metric texts above.
const std::string kOpticalHistorySql =
    sql_of({"SELECT ", kOpticalResultColumns,
            " FROM optical_results WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms DESC LIMIT ?3"});

// The limit is applied to snapshots in snapshot_base, before the join, so it never counts stream
// rows. The push test stands in the ON clause: in a WHERE it would drop snapshots without a push
// row, which are to be listed with 0 and 0. COUNT takes m.snapshot_id because the joined row of
// such a snapshot is all NULL, and COUNT(*) would make it 1. Two push rows of 1500 and 2500 kbps
// give 4000 and 2.
const std::string kLiveSnapshotQuery = sql_of(
    {"WITH snapshot_base AS (SELECT id, run_id, ts_ms FROM live_snapshots WHERE ts_ms BETWEEN ?1 AND ?2 ORDER "
     "BY ts_ms DESC LIMIT ?3), judged_rows AS (SELECT * FROM live_stream_metrics WHERE snapshot_id IN (SELECT "
     "id FROM snapshot_base)), ",
     kPushStreams,
     " SELECT s.id, s.run_id, s.ts_ms, COALESCE(SUM(m.bitrate_kbps), 0) AS total_bitrate_kbps, "
     "COUNT(m.snapshot_id) AS active_target_count FROM snapshot_base s LEFT JOIN live_stream_metrics m ON "
     "m.snapshot_id = s.id AND ",
     kIsPushRow, " GROUP BY s.id, s.run_id, s.ts_ms ORDER BY s.ts_ms DESC"});
// Left open after "IN (" for the numbered parameters that query_live_history writes. The tail's
// two brackets close the IN list and then judged_rows.
constexpr std::string_view kLiveStreamQueryHead =
    "WITH judged_rows AS (SELECT * FROM live_stream_metrics WHERE snapshot_id IN (";
const std::string kLiveStreamQueryTail = sql_of(
    {")), ", kPushStreams, " SELECT ", kStreamMetricColumns, " FROM judged_rows m WHERE ", kIsPushRow});

// The window's metric rows of push streams, judged over the whole window.
const std::string kPushRowsSql =
    sql_of({"WITH win AS (SELECT id, run_id, ts_ms FROM live_snapshots WHERE ts_ms BETWEEN ?1 AND ?2), "
            "judged_rows AS (SELECT m.* FROM live_stream_metrics m JOIN win ON m.snapshot_id = win.id), ",
            kPushStreams, ", push_rows AS (SELECT m.* FROM judged_rows m WHERE ", kIsPushRow, ")"});

// Without a limit, since the whole window is wanted. The left join keeps snapshots that have no
// push row, and COUNT(push_rows.id) gives 0 for them. The columns come in the same order as in
// kLiveSnapshotQuery because snapshot_totals reads both.
const std::string kSnapshotsSql = kPushRowsSql + R"(
SELECT win.id, win.run_id, win.ts_ms, COALESCE(SUM(push_rows.bitrate_kbps), 0), COUNT(push_rows.id)
FROM win LEFT JOIN push_rows ON push_rows.snapshot_id = win.id
GROUP BY win.id ORDER BY win.ts_ms ASC)";

// Built from kPushRowsSql at start-up, as kSnapshotsSql is. Strings of one source file are
// initialised in the order they are defined, so kPushRowsSql has to stay above both.
const std::string kStreamsSql = sql_of({kPushRowsSql, " SELECT ", kStreamMetricColumns, " FROM push_rows"});

// The run's own columns follow the table's.
const std::string kNewestResultSql = sql_of(
    {"SELECT ", kPreciseTraceColumns,
     ", paths_json, anomalies_json FROM route_probe_results WHERE target = ?1 AND ts_ms >= ?2 ORDER BY "
     "ts_ms DESC LIMIT 1"});

// The live readers of the assistant check texts for UTF-8; the skill's window takes them as stored.
std::string text_of(RowReader& r, int column, bool utf8) {
    return utf8 ? r.utf8_text(column) : r.text(column);
}

Result<LatencyMetricRow> latency_metric_row(const Statement& statement) {
    RowReader r{statement, {}};
    // The status is at position 5, right after the five columns of kLatencySampleColumns (0 to 4).
    // A column added to that list moves it.
    LatencyMetricRow row{read_latency_sample(r, RowRule::as_stored, Columns<LatencyColumn>::all()),
                         r.lenient_utf8_text(5)};
    return r.done(std::move(row));
}

Result<SpeedMetricRow> speed_metric_row(const Statement& statement) {
    RowReader r{statement, {}};
    return r.done(read_speed_result(r, Columns<SpeedColumn>::all()));
}

Result<ResourceMetricRow> resource_metric_row(const Statement& statement) {
    RowReader r{statement, {}};
    return r.done(read_resource_sample(r, Columns<ResourceColumn>::all()));
}

Result<FastTraceRun> fast_trace_run(const Statement& statement) {
    RowReader r{statement, {}};
    return r.done(read_fast_trace(r, RowRule::utf8, Columns<FastTraceColumn>::all()));
}

// The list's runs need their path counts; their duration is not listed.
Result<PreciseTraceRun> precise_trace_run(const Statement& statement) {
    RowReader r{statement, {}};
    // The SQL still selects duration_ms; it is only left unread here, so the positions of the
    // other columns stay as they are.
    StoredPreciseTrace stored = read_precise_trace(
        r, RowRule::utf8, Columns<PreciseTraceColumn>::all_but({PreciseTraceColumn::duration_ms}));
    PreciseTraceRun run;
    run.ts_ms = stored.ts_ms;
    run.target = std::move(stored.target);
    run.dest_ip = std::move(stored.dest_ip);
    // The counts have no way to be absent in PreciseTraceRun, so they pass through needed with the
    // column name to report. The quality scores below stay optional and are copied as they are.
    run.paths_count = r.needed(stored.paths_count, "paths_count");
    run.unique_paths = r.needed(stored.unique_paths, "unique_paths");
    run.avg_quality_score = stored.avg_quality_score;
    run.min_quality_score = stored.min_quality_score;
    run.stable_paths = r.needed(stored.stable_paths, "stable_paths");
    run.unstable_paths = r.needed(stored.unstable_paths, "unstable_paths");
    run.reached = stored.reached;
    return r.done(std::move(run));
}

Result<OpticalHistoryRow> optical_history_row(const Statement& statement) {
    RowReader r{statement, {}};
    return r.done(read_optical_result(r, RowRule::utf8, Columns<OpticalColumn>::all()));
}

// Serves both snapshot queries; utf8 only decides how run_id is read.
Result<LiveSnapshotTotals> snapshot_totals(const Statement& statement, bool utf8) {
    RowReader r{statement, {}};
    LiveSnapshotTotals row;
    row.id = r.integer(0);
    row.run_id = text_of(r, 1, utf8);
    row.ts_ms = r.integer(2);
    // For a snapshot without push rows COALESCE yields the integer 0, so this read has to take an
    // integer as well as a real.
    row.total_bitrate_kbps = r.real(3);
    row.active_target_count = r.integer(4);
    return r.done(std::move(row));
}

Result<LiveStreamRow> live_stream_row(const Statement& statement, bool utf8) {
    RowReader r{statement, {}};
    LiveStreamRow row =
        read_stream_metric(r, utf8 ? RowRule::utf8 : RowRule::as_stored, Columns<StreamColumn>::all());
    // A domain that is not UTF-8 is shown mended rather than the row lost.
    row.domain = utf8 ? r.optional_lossy_text(1) : r.optional_text(1);
    // Any number but 0 counts as an upload. This 11 and the 1 used for the domain are positions in
    // kStreamMetricColumns and have to follow that list if it is reordered.
    row.is_upload = r.integer(11) != 0;
    return r.done(std::move(row));
}

Result<ProbeResultRecord> probe_result_record(const Statement& statement) {
    RowReader r{statement, {}};
    // Positions 11 and 12 are the two JSON columns that kNewestResultSql puts after the eleven of
    // kPreciseTraceColumns.
    ProbeResultRecord record{read_precise_trace(r, RowRule::as_stored, Columns<PreciseTraceColumn>::all()),
                             r.optional_text(11), r.optional_text(12)};
    return r.done(std::move(record));
}

// A reader's rows on a connection of its own.
template <class Row, class Make, class... Values>
Result<std::vector<Row>> rows_in_history(const std::string& db_path, std::string_view sql, Make make,
                                         const Values&... values) {
    // The connection ends with this call, so the rows are gathered into the vector before it
    // returns. The values are bound in the order given, the first to ?1.
    auto connection = open_history_db(db_path);
    if (!connection) return fail(connection.error());
    return rows_of<Row>(*connection, sql, make, values...);
}

// One table's newest `limit` runs of the window, optionally of one target, added to `runs`.
template <class Run, class Make>
Status add_trace_runs(Connection& connection, std::string_view columns, Make make, std::int64_t start_ms,
                      std::int64_t end_ms, const std::optional<std::string>& target, std::int64_t limit,
                      std::vector<Run>& runs) {
    std::string sql(columns);
    // The limit's number depends on the target: it is ?4 after a target at ?3, and ?3 without one.
    // Text and bound values are therefore chosen together.
    auto statement =
        target ? prepared(connection, sql + " AND target = ?3 ORDER BY ts_ms DESC LIMIT ?4", start_ms, end_ms,
                          *target, limit)
               : prepared(connection, sql + " ORDER BY ts_ms DESC LIMIT ?3", start_ms, end_ms, limit);
    if (!statement) return fail(statement.error());
    // Rows are appended in the query's order, newest first. From here on the status stays good, so
    // an error returned by this function comes from preparing the statement.
    each_readable_row(*statement, make, [&](Run&& run) { runs.push_back(std::move(run)); });
    return {};
}

}  // namespace

// SQLite reads a negative limit as no limit, and a window whose start lies after its end matches
// nothing.
Result<std::vector<LatencyMetricRow>> query_latency_metrics(const DataStoreState& state,
                                                            std::int64_t start_ms, std::int64_t end_ms,
                                                            std::int64_t limit) {
    return rows_in_history<LatencyMetricRow>(state.db_path, kLatencyMetricsSql, latency_metric_row, start_ms,
                                             end_ms, limit);
}

Result<std::vector<SpeedMetricRow>> query_speed_metrics(const DataStoreState& state, std::int64_t start_ms,
                                                        std::int64_t end_ms, std::int64_t limit) {
    return rows_in_history<SpeedMetricRow>(state.db_path, kSpeedMetricsSql, speed_metric_row, start_ms,
                                           end_ms, limit);
}

Result<std::vector<ResourceMetricRow>> query_resource_metrics(const DataStoreState& state,
                                                              std::int64_t start_ms, std::int64_t end_ms,
                                                              std::int64_t limit) {
    return rows_in_history<ResourceMetricRow>(state.db_path, kResourceMetricsSql, resource_metric_row,
                                              start_ms, end_ms, limit);
}

// The limit holds for each mode by itself: 20 with both modes asked can give 40 runs. If either
// read fails, the runs already read for the other are dropped with it.
Result<TraceRuns> query_trace_runs(const DataStoreState& state, std::int64_t start_ms, std::int64_t end_ms,
                                   const std::optional<std::string>& target, bool fast, bool precise,
                                   std::int64_t limit) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    TraceRuns runs;
    if (fast) {
        if (auto read = add_trace_runs(*connection, kFastColumns, fast_trace_run, start_ms, end_ms, target,
                                       limit, runs.fast);
            !read)
            return fail(read.error());
    }
    if (precise) {
        if (auto read = add_trace_runs(*connection, kProbeColumns, precise_trace_run, start_ms, end_ms,
                                       target, limit, runs.precise);
            !read)
            return fail(read.error());
    }
    return runs;
}

Result<std::vector<OpticalHistoryRow>> query_optical_history(const DataStoreState& state,
                                                             std::int64_t start_ms, std::int64_t end_ms,
                                                             std::int64_t limit) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    // Not rows_in_history, which would fail the whole list for one result that does not read.
    return readable_rows_of<OpticalHistoryRow>(*connection, kOpticalHistorySql, optical_history_row, start_ms,
                                               end_ms, limit);
}

// Push streams are judged over the listed snapshots only, so the limit can change which streams
// count. A stream at 1600 kbps in the older snapshot and 600 in the newest averages 1100 with a
// limit of 2 and is a push stream; with a limit of 1 it averages 600 and is not.
Result<LiveHistory> query_live_history(const DataStoreState& state, std::int64_t start_ms,
                                       std::int64_t end_ms, std::int64_t limit, bool include_streams) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    auto checked_totals = [](const Statement& row) { return snapshot_totals(row, true); };
    auto checked_stream = [](const Statement& row) { return live_stream_row(row, true); };
    LiveHistory history;
    auto snapshots = readable_rows_of<LiveSnapshotTotals>(*connection, kLiveSnapshotQuery, checked_totals,
                                                          start_ms, end_ms, limit);
    if (!snapshots) return fail(snapshots.error());
    history.snapshots = std::move(*snapshots);
    // Without snapshots the IN list would be empty. Streams stays unset here, which differs from
    // an empty list: that one means the rows were asked for and none was found.
    if (!include_streams || history.snapshots.empty()) return history;

    // One parameter per listed snapshot: the list is bounded by the limit.
    std::string sql(kLiveStreamQueryHead);
    // Three snapshots give "?1,?2,?3". SQLite by default accepts numbers up to 32766
    // (kHighestParameterNumber), so a caller that asks for streams has to keep the limit within
    // that.
    for (std::size_t i = 0; i < history.snapshots.size(); ++i)
        sql += (i ? ",?" : "?") + std::to_string(i + 1);
    sql += kLiveStreamQueryTail;
    auto statement = connection->prepare(sql);
    if (!statement) return fail(statement.error());
    // Parameters count from 1 and the vector from 0, hence i + 1, matching the text built above.
    for (std::size_t i = 0; i < history.snapshots.size(); ++i) {
        if (auto bound = statement->bind(static_cast<int>(i + 1), history.snapshots[i].id); !bound)
            return fail(bound.error());
    }
    history.streams = readable_rows<LiveStreamRow>(*statement, checked_stream);
    return history;
}

Result<PushWindow> read_push_window(const DataStoreState& state, std::int64_t start_ms, std::int64_t end_ms) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    // Held until the function returns, so both queries see the same state of the file; a snapshot
    // stored between them could otherwise bring stream rows without being listed. Declared after
    // the connection, it is destroyed before it.
    auto reading = Transaction::begin(*connection);
    if (!reading) return fail(reading.error());
    auto as_stored_totals = [](const Statement& row) { return snapshot_totals(row, false); };
    auto as_stored_stream = [](const Statement& row) { return live_stream_row(row, false); };
    PushWindow window;
    auto snapshots =
        readable_rows_of<LiveSnapshotTotals>(*connection, kSnapshotsSql, as_stored_totals, start_ms, end_ms);
    if (!snapshots) return fail(snapshots.error());
    window.snapshots = std::move(*snapshots);
    if (window.snapshots.empty()) return window;
    // Bound to the same window as the snapshot query, so both texts judge the same rows and the
    // streams agree with the totals.
    auto streams =
        readable_rows_of<LiveStreamRow>(*connection, kStreamsSql, as_stored_stream, start_ms, end_ms);
    if (!streams) return fail(streams.error());
    window.streams = std::move(*streams);
    return window;
}

Result<std::optional<ProbeResultRecord>> newest_probe_result(const DataStoreState& state,
                                                             const std::string& target,
                                                             std::int64_t since_ms) {
    // An unreadable newest run fails the call; no older run is tried in its place. A run stored
    // exactly at since_ms still counts.
    auto rows = rows_in_history<ProbeResultRecord>(state.db_path, kNewestResultSql, probe_result_record,
                                                   target, since_ms);
    if (!rows) return fail(rows.error());
    // No run is a good answer holding an empty optional, kept apart from an error.
    if (rows->empty()) return std::optional<ProbeResultRecord>();
    return std::optional<ProbeResultRecord>(std::move(rows->front()));
}

}  // namespace pathlyra::store
