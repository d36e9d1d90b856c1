/*
 * Reads the history over a time window: fixed SELECTs bind the two bounds, and small row makers
 * turn each result row into a typed struct. The makers read columns by position, so the column
 * order in a statement and the numbers in its maker must change together. Large tables are handed
 * to a sink row by row and smaller ones are collected into vectors. Counts and series pick their
 * statement from a table indexed by an enum value. The live tables are also readable through an
 * object that holds one transaction across several statements.
 */
#include "store/summary_window_reads.hpp"

#include <limits>

#include "store/history_db.hpp"
#include "store/row_reader.hpp"

namespace pathlyra::store {

namespace {

// Each statement has ?1 and ?2 bound to the window's bounds (inclusive).
const std::string kLatencySql =
    sql_of({"SELECT ", kLatencySampleColumns,
            ", dns_ms, status FROM latency_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms ASC"});
// There is no ORDER BY here, so callers must not rely on the order of the speed rows.
const std::string kSpeedSql =
    sql_of({"SELECT ", kSpeedResultColumns, " FROM speed_results WHERE ts_ms >= ?1 AND ts_ms <= ?2"});
// resource_row does not insist on the time, so this ordering is what tells a consumer which sample
// is older.
const std::string kResourceSql = sql_of({"SELECT ", kResourceSampleColumns,
                                         " FROM resource_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY "
                                         "ts_ms ASC"});
const std::string kOpticalSql =
    sql_of({"SELECT ", kOpticalResultColumns,
            " FROM optical_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms "
            "ASC"});
const std::string kFastTraceSql =
    sql_of({"SELECT ", kFastTraceColumns,
            " FROM route_trace_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY "
            "ts_ms DESC"});
const std::string kPreciseTraceSql =
    sql_of({"SELECT ", kPreciseTraceColumns,
            " FROM route_probe_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER "
            "BY ts_ms DESC"});
constexpr std::string_view kSnapshotSql =
    "SELECT id, run_id, ts_ms FROM live_snapshots WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms ASC";
// The window's snapshots are selected by a subquery, not one parameter per snapshot: a long window has
// more snapshots than a statement takes parameters.
const std::string kStreamSql =
    sql_of({"SELECT ", kStreamMetricColumns,
            ", total_bytes FROM live_stream_metrics WHERE snapshot_id IN (SELECT id "
            "FROM live_snapshots WHERE ts_ms >= ?1 AND ts_ms <= ?2)"});
// The window's snapshots are chosen by the same subquery as in kStreamSql; change both together or
// the count no longer describes the same rows. A row that stream_row refuses is still counted.
constexpr std::string_view kStreamCountSql =
    "SELECT COUNT(*) FROM live_stream_metrics WHERE snapshot_id IN (SELECT id FROM live_snapshots WHERE "
    "ts_ms "
    ">= ?1 AND ts_ms <= ?2)";
constexpr std::string_view kLiveCountSql =
    "SELECT COUNT(*) FROM live_snapshots WHERE ts_ms >= ?1 AND ts_ms <= ?2";
// Every row, from the time's index alone; the summary takes the rows of sites to which no request was sent
// away from it as it reads them.
constexpr std::string_view kLatencyCountSql =
    "SELECT COUNT(*) FROM latency_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2";
constexpr std::string_view kResourceCountSql =
    "SELECT COUNT(*) FROM resource_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2";
constexpr std::string_view kSpeedCountSql =
    "SELECT COUNT(*) FROM speed_results WHERE ts_ms >= ?1 AND ts_ms <= ?2";
// Two scalar subqueries are added into one integer, so 3 fast and 2 precise runs give 5. The
// numbered parameters are reused, which is why two bound values serve all four comparisons.
constexpr std::string_view kTraceCountSql =
    "SELECT (SELECT COUNT(*) FROM route_trace_results WHERE ts_ms >= ?1 AND ts_ms <= ?2) + (SELECT COUNT(*) "
    "FROM "
    "route_probe_results WHERE ts_ms >= ?1 AND ts_ms <= ?2)";
constexpr std::string_view kOpticalCountSql =
    "SELECT COUNT(*) FROM optical_results WHERE ts_ms >= ?1 AND ts_ms <= ?2";

// A row without any answer has no latency: its stored 0 is no point of the series.
const std::string kLatencySeriesSql =
    sql_of({"SELECT ts_ms, latency_ms FROM latency_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2 AND ",
            kAnsweredLatency, " ORDER BY ts_ms ASC"});
constexpr std::string_view kCpuSeriesSql =
    "SELECT ts_ms, cpu_overall_pct FROM resource_samples WHERE ts_ms >= ?1 AND ts_ms <= ?2 ORDER BY ts_ms "
    "ASC";
// NULL rates are filtered here but not in kSpeedCountSql, so that count can exceed the number of
// points.
constexpr std::string_view kDownloadSeriesSql =
    "SELECT ts_ms, download_mbps FROM speed_results WHERE ts_ms >= ?1 AND ts_ms <= ?2 AND download_mbps IS "
    "NOT "
    "NULL ORDER BY ts_ms ASC";

// Collection runs of any module started in the window that did not complete, running ones included.
constexpr std::string_view kFailedRunsSql =
    "SELECT COUNT(*) FROM collection_runs WHERE started_at_ms BETWEEN ?1 AND ?2 AND status != 'completed'";

// Each area reads the columns its figures are made of; its rows carry no time where it keeps none.
Result<LatencyWindowRow> latency_row(const Statement& statement) {
    RowReader r{statement, {}};
    using enum LatencyColumn;
    // The sample takes columns 0 to 4 and dns_ms follows at 5, with status at 6. A column added to
    // kLatencySampleColumns shifts both numbers. ts_ms is not among the taken columns, so an
    // unreadable time becomes 0 instead of refusing the row.
    LatencyWindowRow row{
        read_latency_sample(r, RowRule::utf8, {target, latency_ms, packet_loss_pct, jitter_ms}),
        r.optional_real(5)};
    return r.done(std::move(row));
}

Result<SpeedWindowRow> speed_row(const Statement& statement) {
    RowReader r{statement, {}};
    // Only the two rates can refuse a row; the time, latency and jitter are filled leniently and
    // should not be relied on.
    return r.done(read_speed_result(r, {SpeedColumn::download_mbps, SpeedColumn::upload_mbps}));
}

Result<ResourceWindowRow> resource_row(const Statement& statement) {
    RowReader r{statement, {}};
    // A sample lacking a usable CPU, memory, disk or network figure is refused, while a bad time
    // merely becomes 0.
    return r.done(read_resource_sample(r, Columns<ResourceColumn>::all_but({ResourceColumn::ts_ms})));
}

Result<OpticalWindowRow> optical_row(const Statement& statement) {
    RowReader r{statement, {}};
    // The lenient rule softens only optional values. The time and status are plain values in the
    // taken set, so they are still read strictly and can refuse the row.
    return r.done(read_optical_result(r, RowRule::lenient,
                                      Columns<OpticalColumn>::all_but({OpticalColumn::error_message})));
}

Result<FastTraceWindowRow> fast_trace_row(const Statement& statement) {
    RowReader r{statement, {}};
    // The time, target and reached flag are read strictly; the hop count, being optional, comes
    // back absent when it is unreadable.
    StoredFastTrace run = read_fast_trace(r, RowRule::lenient,
                                          Columns<FastTraceColumn>::all_but({FastTraceColumn::duration_ms}));
    // The hop count is narrowed on the way: 4294967295 still fits, while 4294967296 or -1 leaves
    // total_hops empty and the rest of the row is kept.
    FastTraceWindowRow row;
    row.ts_ms = run.ts_ms;
    row.target = std::move(run.target);
    // A hop count beyond 32 bits is absent.
    if (run.total_hops && *run.total_hops >= 0 &&
        *run.total_hops <= std::numeric_limits<std::uint32_t>::max())
        row.total_hops = static_cast<std::uint32_t>(*run.total_hops);
    row.reached = run.reached;
    return r.done(std::move(row));
}

Result<PreciseTraceWindowRow> precise_trace_row(const Statement& statement) {
    RowReader r{statement, {}};
    using enum PreciseTraceColumn;
    // unstable_paths must stay in this list even though the lenient rule would make it absent when
    // unreadable; the step below decides what its absence means.
    StoredPreciseTrace run = read_precise_trace(
        r, RowRule::lenient, {ts_ms, target, reached, avg_quality_score, min_quality_score, unstable_paths});
    PreciseTraceWindowRow row;
    row.ts_ms = run.ts_ms;
    row.target = std::move(run.target);
    row.reached = run.reached;
    row.avg_quality_score = run.avg_quality_score;
    row.min_quality_score = run.min_quality_score;
    // The window row has no empty state for this count, so needed() has to settle an absent one,
    // and it must do so before done() reports the reader's outcome.
    row.unstable_paths = r.needed(run.unstable_paths, "unstable_paths");
    return r.done(std::move(row));
}

Result<WindowPoint> series_point(const Statement& statement) {
    RowReader r{statement, {}};
    WindowPoint point;
    // The three series statements all select the time first and the value second, which lets one
    // maker serve them. Both are read strictly, since a point with a filler time or value would
    // distort the series.
    point.ts_ms = r.integer(0);
    point.value = r.real(1);
    return r.done(point);
}

Result<SnapshotWindowRow> snapshot_row(const Statement& statement) {
    // A snapshot whose run id is not UTF-8 is left out, yet its stream rows are selected by id and
    // can still arrive, so a consumer must cope with a snapshot_id it has not seen.
    RowReader r{statement, {}};
    SnapshotWindowRow row;
    row.id = r.integer(0);
    row.run_id = r.utf8_text(1);
    row.ts_ms = r.integer(2);
    return r.done(std::move(row));
}

Result<StreamWindowRow> stream_row(const Statement& statement) {
    RowReader r{statement, {}};
    // This reader skips columns 1 and 11, the domain and the upload flag, which are read
    // separately below with their own leniency.
    StoredStreamMetric metric = read_stream_metric(r, RowRule::utf8, Columns<StreamColumn>::all());
    // The shared stream columns occupy 0 to 11, so the byte total appended by kStreamSql is column
    // 12.
    std::int64_t total_bytes = r.integer(12);
    // Checking the error before the ranges keeps the message about the column that failed, instead
    // of judging a filler value. Only lenient reads follow, so the row can be returned at the end
    // without done().
    if (!r.error.empty()) return fail(r.error);
    // 0 and 65535 pass, while -1 and 65536 refuse the row; the later cast to 16 bits therefore
    // loses nothing.
    if (metric.port < 0 || metric.port > std::numeric_limits<std::uint16_t>::max())
        return fail("port out of range");
    // The total becomes unsigned below, where -1 would turn into 18446744073709551615. Zero is
    // accepted.
    if (total_bytes < 0) return fail("negative byte count");
    StreamWindowRow row;
    row.snapshot_id = metric.snapshot_id;
    row.domain = r.lenient_utf8_text(1);
    row.ip = std::move(metric.ip);
    row.port = static_cast<std::uint16_t>(metric.port);
    row.protocol = std::move(metric.protocol);
    row.bitrate_kbps = metric.bitrate_kbps;
    row.tcp_retrans_pct = metric.tcp_retrans_pct;
    row.udp_loss_pct = metric.udp_loss_pct;
    row.stability_pct = metric.stability_pct;
    row.rtt_ms = metric.rtt_ms;
    row.jitter_ms = metric.jitter_ms;
    row.total_bytes = static_cast<std::uint64_t>(total_bytes);
    // An absent or unreadable flag counts as not an upload, and any non-zero integer counts as
    // one.
    auto upload = r.lenient_integer(11);
    row.is_upload = upload && *upload != 0;
    return row;
}

// Row is deduced from the sink, so callers must pass a real RowSink; a bare lambda would not
// match. Success means only that the statement was prepared and bound, not that any row arrived.
template <class Make, class Row>
Status read_window(Connection& connection, std::string_view sql, std::int64_t start_ms, std::int64_t end_ms,
                   Make make, const RowSink<Row>& take) {
    auto statement = prepared(connection, sql, start_ms, end_ms);
    if (!statement) return fail(statement.error());
    each_readable_row(*statement, make, take);
    return {};
}

}  // namespace

// Several entries are views into the std::string constants above, so this array must stay below
// them to be initialised after them. Code that runs during another source file's static
// initialisation cannot count on it being filled. The size is repeated in the header, and too few
// entries would leave empty views at the end.
const std::array<std::string_view, 19> kSummaryWindowStatements = {
    kLatencySql,       kSpeedSql,         kResourceSql,       kOpticalSql,     kFastTraceSql,
    kPreciseTraceSql,  kSnapshotSql,      kStreamSql,         kStreamCountSql, kLiveCountSql,
    kLatencyCountSql,  kResourceCountSql, kSpeedCountSql,     kTraceCountSql,  kOpticalCountSql,
    kLatencySeriesSql, kCpuSeriesSql,     kDownloadSeriesSql, kFailedRunsSql,
};
const std::array<std::string_view, 4> kLiveWindowStatements = {kSnapshotSql, kStreamSql, kStreamCountSql,
                                                               kLiveCountSql};

Result<Connection> open_window_reads(const DataStoreState& state) {
    return open_history_db(state.db_path);
}

Result<std::uint64_t> count_in_window(Connection& connection, WindowCount what, std::int64_t start_ms,
                                      std::int64_t end_ms) {
    // The order must match the enumerators of WindowCount, because the value is the index:
    // trace_runs is 3 and picks kTraceCountSql. A new enumerator needs its statement at the same
    // position.
    static const std::string_view kCountSql[] = {
        kLatencyCountSql, kResourceCountSql, kSpeedCountSql,  kTraceCountSql,
        kOpticalCountSql, kLiveCountSql,     kStreamCountSql, kFailedRunsSql,
    };
    auto statement = prepared(connection, kCountSql[static_cast<std::size_t>(what)], start_ms, end_ms);
    if (!statement) return fail(statement.error());
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    // A COUNT without GROUP BY yields one row even for an empty window, so finishing without a row
    // is an error rather than a zero.
    if (*stepped != StepResult::Row) return fail("a count gave no row");
    auto count = statement->integer(0);
    if (!count) return fail(count.error());
    // The clamp keeps a negative integer from becoming a huge unsigned count.
    return *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

// This has its own loop because the status must be examined before a row is made. Rows given to
// the two sinks together can be fewer than the latency count, since unreadable ones reach neither.
Status read_latency_window(Connection& connection, std::int64_t start_ms, std::int64_t end_ms,
                           const RowSink<LatencyWindowRow>& take,
                           const RowSink<std::optional<std::string>>& unsent) {
    auto statement = prepared(connection, kLatencySql, start_ms, end_ms);
    if (!statement) return fail(statement.error());
    for (;;) {
        auto stepped = statement->step();
        // A failed step ends the reading as success, just like the last row, so the caller cannot
        // tell a shortened reading from a complete one.
        if (!stepped || *stepped == StepResult::Done) return {};
        // Testing the status first keeps the stored figures of an unsent row away from `take`, and
        // lets the row be reported even if those figures are unreadable.
        if (statement->text_is(6, kLatencyUnmeasuredStatus)) {
            // Without an `unsent` sink the row is dropped here; it does not fall through to the
            // measured rows.
            if (unsent) unsent(RowReader{*statement, {}}.lenient_utf8_text(1));
        } else if (auto row = latency_row(*statement)) {
            take(std::move(*row));
        }
    }
}

Result<std::vector<SpeedWindowRow>> speed_window_rows(Connection& connection, std::int64_t start_ms,
                                                      std::int64_t end_ms) {
    return readable_rows_of<SpeedWindowRow>(connection, kSpeedSql, speed_row, start_ms, end_ms);
}

Status read_resource_window(Connection& connection, std::int64_t start_ms, std::int64_t end_ms,
                            const RowSink<ResourceWindowRow>& take) {
    return read_window(connection, kResourceSql, start_ms, end_ms, resource_row, take);
}

Result<std::vector<OpticalWindowRow>> optical_window_rows(Connection& connection, std::int64_t start_ms,
                                                          std::int64_t end_ms) {
    return readable_rows_of<OpticalWindowRow>(connection, kOpticalSql, optical_row, start_ms, end_ms);
}

Result<std::vector<FastTraceWindowRow>> fast_trace_window_rows(Connection& connection, std::int64_t start_ms,
                                                               std::int64_t end_ms) {
    return readable_rows_of<FastTraceWindowRow>(connection, kFastTraceSql, fast_trace_row, start_ms, end_ms);
}

Result<std::vector<PreciseTraceWindowRow>> precise_trace_window_rows(Connection& connection,
                                                                     std::int64_t start_ms,
                                                                     std::int64_t end_ms) {
    return readable_rows_of<PreciseTraceWindowRow>(connection, kPreciseTraceSql, precise_trace_row, start_ms,
                                                   end_ms);
}

Result<std::vector<WindowPoint>> window_series(Connection& connection, WindowSeries series,
                                               std::int64_t start_ms, std::int64_t end_ms) {
    struct Source {
        std::string_view sql;
        WindowCount count;
    };
    // Indexed by WindowSeries in its declared order. Each entry pairs a series with the count of
    // its whole table, which is an upper bound because the series may filter rows out.
    static const Source kSources[] = {{kLatencySeriesSql, WindowCount::latency_samples},
                                      {kCpuSeriesSql, WindowCount::resource_samples},
                                      {kDownloadSeriesSql, WindowCount::speed_results}};
    const Source& source = kSources[static_cast<std::size_t>(series)];
    std::vector<WindowPoint> points;
    // With 1000 latency rows of which 40 have no answer, room for 1000 is reserved and at most 960
    // points are stored. A failed count costs only the reservation. No transaction is opened here,
    // so rows added after the count can still make the vector grow.
    points.reserve(count_in_window(connection, source.count, start_ms, end_ms).value_or(0));
    // The explicit RowSink lets the template deduce its row type. The lambda refers to the local
    // vector, which is fine because read_window calls it only before returning.
    auto read = read_window(connection, source.sql, start_ms, end_ms, series_point,
                            RowSink<WindowPoint>([&](WindowPoint&& point) { points.push_back(point); }));
    if (!read) return fail(read.error());
    return points;
}

// The result keeps a pointer to the connection, not the connection itself, so the connection must
// outlive it and stay at the same address.
Result<LiveWindowReading> LiveWindowReading::begin(Connection& connection, std::int64_t start_ms,
                                                   std::int64_t end_ms) {
    auto transaction = Transaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    // Moving the transaction into the object ties its lifetime to the reading, so that the counts
    // and rows fetched later fall inside it.
    return LiveWindowReading(connection, std::move(*transaction), start_ms, end_ms);
}

Result<std::uint64_t> LiveWindowReading::snapshot_count() {
    return count_in_window(*connection_, WindowCount::live_snapshots, start_ms_, end_ms_);
}

Status LiveWindowReading::snapshots(const RowSink<SnapshotWindowRow>& take) {
    return read_window(*connection_, kSnapshotSql, start_ms_, end_ms_, snapshot_row, take);
}

// This can be higher than the number of rows streams() delivers, because unreadable ones are
// counted too; use it to size storage, not as a total to wait for.
Result<std::uint64_t> LiveWindowReading::stream_count() {
    return count_in_window(*connection_, WindowCount::live_stream_metrics, start_ms_, end_ms_);
}

// Rows of different snapshots may be interleaved, so they have to be matched by snapshot_id rather
// than by position.
Status LiveWindowReading::streams(const RowSink<StreamWindowRow>& take) {
    return read_window(*connection_, kStreamSql, start_ms_, end_ms_, stream_row, take);
}

}  // namespace pathlyra::store
