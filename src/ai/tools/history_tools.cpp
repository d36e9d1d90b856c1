#include "ai/tools/history_tools.hpp"

#include <algorithm>
#include <limits>

#include "ai/ordering.hpp"
#include "core/text/decode.hpp"
#include "core/text/white_space.hpp"
#include "store/history_db.hpp"
#include "store/row_reader.hpp"

namespace pathlyra::ai::tools {

namespace {

constexpr std::int64_t kWholeHistoryEnd = std::numeric_limits<std::int64_t>::max();

// The window of a history query: both ends default to the whole history.
struct Window {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = kWholeHistoryEnd;
};

Window read_window(const json::Json& args) {
    return {args::signed_integer(args, "start_ms").value_or(0),
            args::signed_integer(args, "end_ms").value_or(kWholeHistoryEnd)};
}

// A limit of 0 or more (0 raised to 1), else the default.
std::int64_t read_limit_at_least_one(const json::Json& args, std::uint64_t fallback) {
    return bind_limit(
        args::bounded_count(args, "limit", fallback, {1, std::numeric_limits<std::uint64_t>::max()}));
}

// Rows that cannot be read are left out; a failure while stepping ends the list with what was read.
template <class Make>
json::Json readable_rows(store::Statement& statement, Make make) {
    json::Json rows = json::Json::array();
    for (;;) {
        auto stepped = statement.step();
        if (!stepped || *stepped == store::StepResult::Done) return rows;
        if (auto row = make(statement)) rows.push_back(std::move(*row));
    }
}

template <class... Values>
Result<store::Statement> prepared(store::Connection& connection, std::string_view sql,
                                  const Values&... values) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(values...); !bound) return fail(bound.error());
    return statement;
}

std::string utf8_text(store::RowReader& read, int column) {
    std::string value = read.text(column);
    if (read.error.empty() && !text::is_valid_utf8(value)) read.error = "invalid UTF-8";
    return value;
}

json::Json utf8_optional_text(store::RowReader& read, int column) {
    auto value = read.optional_text(column);
    if (value && read.error.empty() && !text::is_valid_utf8(*value)) read.error = "invalid UTF-8";
    return store::or_null(value);
}

// ---- query_metrics ----------------------------------------------------------------------------------

constexpr std::string_view kQueryMetricsDescription =
    "查询历史网络指标数据。可查询延迟、速度、系统资源等指标，支持指定时间范围和数据粒度。";

json::Json query_metrics_schema() {
    json::Json metric = typed_property("string", "指标类型");
    metric["enum"] = {"latency", "speed", "resource"};
    json::Json properties = json::Json::object();
    properties["metric_type"] = std::move(metric);
    properties["start_ms"] = typed_property("integer", "开始时间戳（毫秒）");
    properties["end_ms"] = typed_property("integer", "结束时间戳（毫秒）");
    properties["limit"] = typed_property("integer", "最多返回数据点数，默认100");
    return object_schema(std::move(properties), {"metric_type", "start_ms", "end_ms"});
}

Result<json::Json> latency_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["ts_ms"] = read.integer(0);
    object["target"] = read.text(1);
    object["latency_ms"] = finite_or_null(read.real(2));
    object["packet_loss_pct"] = finite_or_null(read.optional_real(3));
    object["jitter_ms"] = finite_or_null(read.optional_real(4));
    return read.done(std::move(object));
}

Result<json::Json> speed_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["ts_ms"] = read.integer(0);
    object["download_mbps"] = finite_or_null(read.optional_real(1));
    object["upload_mbps"] = finite_or_null(read.optional_real(2));
    object["latency_ms"] = finite_or_null(read.optional_real(3));
    object["jitter_ms"] = finite_or_null(read.optional_real(4));
    return read.done(std::move(object));
}

Result<json::Json> resource_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["ts_ms"] = read.integer(0);
    object["cpu_overall_pct"] = finite_or_null(read.real(1));
    std::int64_t used = read.integer(2);
    std::int64_t total = read.integer(3);
    object["memory_used_mb"] = used;
    object["memory_total_mb"] = total;
    object["memory_used_pct"] =
        finite_or_null(total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100.0 : 0.0);
    object["disk_used_gb"] = finite_or_null(read.real(4));
    object["disk_total_gb"] = finite_or_null(read.real(5));
    object["net_rx_bps"] = read.integer(6);
    object["net_tx_bps"] = read.integer(7);
    return read.done(std::move(object));
}

struct MetricQuery {
    std::string_view metric_type;
    std::string_view table;
    std::string_view sql;
    Result<json::Json> (*make)(const store::Statement&);
};

constexpr MetricQuery kMetricQueries[] = {
    {"latency", "latency_samples",
     "SELECT ts_ms, target, latency_ms, packet_loss_pct, jitter_ms FROM latency_samples WHERE ts_ms BETWEEN "
     "?1 "
     "AND ?2 ORDER BY ts_ms LIMIT ?3",
     &latency_row_to_json},
    {"speed", "speed_results",
     "SELECT ts_ms, download_mbps, upload_mbps, latency_ms, jitter_ms FROM speed_results WHERE ts_ms BETWEEN "
     "?1 "
     "AND ?2 ORDER BY ts_ms LIMIT ?3",
     &speed_row_to_json},
    {"resource", "resource_samples",
     "SELECT ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, disk_used_gb, disk_total_gb, "
     "net_rx_bps, "
     "net_tx_bps FROM resource_samples WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms LIMIT ?3",
     &resource_row_to_json},
};

Result<json::Json> execute_query_metrics(const json::Json& args, const ToolContext& context) {
    std::string metric_type = args::text(args, "metric_type").value_or("latency");
    Window window = read_window(args);
    std::int64_t limit = bind_limit(args::unsigned_integer(args, "limit").value_or(100));
    return query_metric_rows(context.db_path, metric_type, window.start_ms, window.end_ms, limit);
}

// ---- query_trace_history ----------------------------------------------------------------------------

constexpr std::string_view kQueryTraceHistoryDescription =
    "查询历史路由追踪结果。覆盖快速(fast)和精准(precise)两种模式。返回每次追踪的目标、跳数、Q "
    "分等核心指标摘要。"
    "不返回完整 paths_json 以控制 token 消耗,需要详情时用 query_metrics 或具体表查询";

json::Json query_trace_history_schema() {
    json::Json mode = typed_property("string", "追踪模式,默认 all");
    mode["enum"] = {"fast", "precise", "all"};
    json::Json properties = json::Json::object();
    properties["start_ms"] = typed_property("integer", "起始时间戳(毫秒)");
    properties["end_ms"] = typed_property("integer", "结束时间戳(毫秒)");
    properties["target"] = typed_property("string", "可选,按目标 IP/域名过滤");
    properties["mode"] = std::move(mode);
    properties["limit"] = typed_property("integer", "最多返回条数,默认 20");
    return object_schema(std::move(properties), {"start_ms", "end_ms"});
}

Result<json::Json> fast_trace_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["ts_ms"] = read.integer(0);
    object["target"] = utf8_text(read, 1);
    object["total_hops"] = store::or_null(read.optional_integer(2));
    object["reached"] = read.integer(3) != 0;
    object["duration_ms"] = store::or_null(read.optional_integer(4));
    object["mode"] = "fast";
    return read.done(std::move(object));
}

Result<json::Json> probe_run_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["ts_ms"] = read.integer(0);
    object["target"] = utf8_text(read, 1);
    object["dest_ip"] = utf8_optional_text(read, 2);
    object["paths_count"] = read.integer(3);
    object["unique_paths"] = read.integer(4);
    object["avg_quality_score"] = finite_or_null(read.optional_real(5));
    object["min_quality_score"] = finite_or_null(read.optional_real(6));
    object["stable_paths"] = read.integer(7);
    object["unstable_paths"] = read.integer(8);
    object["reached"] = read.integer(9) != 0;
    object["mode"] = "precise";
    return read.done(std::move(object));
}

constexpr std::string_view kFastColumns =
    "SELECT ts_ms, target, total_hops, reached, duration_ms FROM route_trace_results WHERE ts_ms BETWEEN ?1 "
    "AND ?2";
constexpr std::string_view kProbeColumns =
    "SELECT ts_ms, target, dest_ip, paths_count, unique_paths, avg_quality_score, min_quality_score, "
    "stable_paths, "
    "unstable_paths, reached FROM route_probe_results WHERE ts_ms BETWEEN ?1 AND ?2";

// One table's newest `limit` runs of the window, optionally of one target.
Status append_trace_runs(store::Connection& connection, std::string_view columns,
                         Result<json::Json> (*make)(const store::Statement&), std::int64_t start_ms,
                         std::int64_t end_ms, const std::optional<std::string>& target, std::int64_t limit,
                         std::vector<json::Json>& rows) {
    std::string sql(columns);
    auto statement =
        target ? prepared(connection, sql + " AND target = ?3 ORDER BY ts_ms DESC LIMIT ?4", start_ms, end_ms,
                          *target, limit)
               : prepared(connection, sql + " ORDER BY ts_ms DESC LIMIT ?3", start_ms, end_ms, limit);
    if (!statement) return fail(statement.error());
    for (auto& row : readable_rows(*statement, make)) rows.push_back(std::move(row));
    return {};
}

Result<json::Json> execute_query_trace_history(const json::Json& args, const ToolContext& context) {
    Window window = read_window(args);
    std::optional<std::string> target;
    if (auto given = args::text(args, "target")) {
        std::string_view trimmed = text::trim(*given);
        if (!trimmed.empty()) target = std::string(trimmed);
    }
    std::string mode = args::text(args, "mode").value_or("all");
    std::int64_t limit = read_limit_at_least_one(args, 20);
    return query_trace_rows(context.db_path, window.start_ms, window.end_ms, target, mode, limit);
}

// ---- query_optical_history --------------------------------------------------------------------------

constexpr std::string_view kQueryOpticalHistoryDescription =
    "查询历史光网质态数据(光功率、衰减、上下行速率)。适合分析光路衰减趋势——光功率/"
    "衰减是渐变指标,孤立单次没意义,"
    "趋势才有诊断价值。如 query 范围内光功率从 -18dBm 降到 -25dBm,接近告警阈值,即可判定光路老化";

json::Json query_optical_history_schema() {
    json::Json properties = json::Json::object();
    properties["start_ms"] = typed_property("integer", "起始时间戳(毫秒)");
    properties["end_ms"] = typed_property("integer", "结束时间戳(毫秒)");
    properties["limit"] = typed_property("integer", "最多返回条数,默认 50");
    return object_schema(std::move(properties), {"start_ms", "end_ms"});
}

Result<json::Json> optical_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["ts_ms"] = read.integer(0);
    object["status"] = utf8_text(read, 1);
    object["optical_power_rx"] = finite_or_null(read.optional_real(2));
    object["optical_power_tx"] = finite_or_null(read.optional_real(3));
    object["attenuation_up_db"] = finite_or_null(read.optional_real(4));
    object["attenuation_down_db"] = finite_or_null(read.optional_real(5));
    object["rate_down_mbps"] = finite_or_null(read.optional_real(6));
    object["rate_up_mbps"] = finite_or_null(read.optional_real(7));
    object["error_code"] = utf8_optional_text(read, 8);
    object["error_message"] = utf8_optional_text(read, 9);
    return read.done(std::move(object));
}

Result<json::Json> execute_query_optical_history(const json::Json& args, const ToolContext& context) {
    Window window = read_window(args);
    return query_optical_rows(context.db_path, window.start_ms, window.end_ms,
                              read_limit_at_least_one(args, 50));
}

// ---- query_live_history -----------------------------------------------------------------------------

constexpr std::string_view kQueryLiveHistoryDescription =
    "查询历史直播推流抓包数据(snapshots 级别 bitrate + 每流的 TCP 重传/UDP "
    "丢包/稳定性)。只读取用户已在直播页启动抓包后"
    "产生的历史快照,不会主动触发抓包。默认返回 snapshots 时序;若 include_streams=true "
    "则一并返回推流候选流的详细指标。"
    "适合分析直播过程中卡顿与丢包的关联";

json::Json query_live_history_schema() {
    json::Json properties = json::Json::object();
    properties["start_ms"] = typed_property("integer", "起始时间戳(毫秒)");
    properties["end_ms"] = typed_property("integer", "结束时间戳(毫秒)");
    properties["limit"] = typed_property("integer", "snapshots 最多返回条数,默认 100");
    properties["include_streams"] = typed_property("boolean", "是否返回每流详情,默认 false");
    return object_schema(std::move(properties), {"start_ms", "end_ms"});
}

constexpr std::string_view kLiveSnapshotQuery =
    "WITH snapshot_base AS (SELECT id, run_id, ts_ms FROM live_snapshots WHERE ts_ms BETWEEN ?1 AND ?2 ORDER "
    "BY "
    "ts_ms DESC LIMIT ?3), push_streams AS (SELECT COALESCE(domain, '') AS domain_key, ip, port FROM "
    "live_stream_metrics WHERE snapshot_id IN (SELECT id FROM snapshot_base) GROUP BY COALESCE(domain, ''), "
    "ip, "
    "port HAVING MAX(is_upload) = 1 AND AVG(bitrate_kbps) >= 1000) SELECT s.id, s.run_id, s.ts_ms, "
    "COALESCE(SUM(m.bitrate_kbps), 0) AS total_bitrate_kbps, COUNT(m.snapshot_id) AS active_target_count "
    "FROM "
    "snapshot_base s LEFT JOIN live_stream_metrics m ON m.snapshot_id = s.id AND EXISTS (SELECT 1 FROM "
    "push_streams p WHERE p.domain_key = COALESCE(m.domain, '') AND p.ip = m.ip AND p.port = m.port) GROUP "
    "BY "
    "s.id, s.run_id, s.ts_ms ORDER BY s.ts_ms DESC";
constexpr std::string_view kLiveStreamQueryHead =
    "WITH selected AS (SELECT snapshot_id, domain, ip, port, protocol, bitrate_kbps, tcp_retrans_pct, "
    "udp_loss_pct, stability_pct, rtt_ms, jitter_ms, is_upload FROM live_stream_metrics WHERE snapshot_id IN "
    "(";
constexpr std::string_view kLiveStreamQueryTail =
    ")), push_streams AS (SELECT COALESCE(domain, '') AS domain_key, ip, port FROM selected GROUP BY "
    "COALESCE(domain, ''), ip, port HAVING MAX(is_upload) = 1 AND AVG(bitrate_kbps) >= 1000) SELECT "
    "m.snapshot_id, m.domain, m.ip, m.port, m.protocol, m.bitrate_kbps, m.tcp_retrans_pct, m.udp_loss_pct, "
    "m.stability_pct, m.rtt_ms, m.jitter_ms, m.is_upload FROM selected m WHERE EXISTS (SELECT 1 FROM "
    "push_streams p WHERE p.domain_key = COALESCE(m.domain, '') AND p.ip = m.ip AND p.port = m.port)";

Result<json::Json> live_snapshot_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["id"] = read.integer(0);
    object["run_id"] = utf8_text(read, 1);
    object["ts_ms"] = read.integer(2);
    object["total_bitrate_kbps"] = finite_or_null(read.real(3));
    object["active_target_count"] = read.integer(4);
    return read.done(std::move(object));
}

Result<json::Json> live_stream_row_to_json(const store::Statement& row) {
    store::RowReader read{row, {}};
    json::Json object = json::Json::object();
    object["snapshot_id"] = read.integer(0);
    object["domain"] = utf8_optional_text(read, 1);
    object["ip"] = utf8_text(read, 2);
    object["port"] = read.integer(3);
    object["protocol"] = utf8_text(read, 4);
    object["bitrate_kbps"] = finite_or_null(read.real(5));
    object["tcp_retrans_pct"] = finite_or_null(read.optional_real(6));
    object["udp_loss_pct"] = finite_or_null(read.optional_real(7));
    object["stability_pct"] = finite_or_null(read.real(8));
    object["rtt_ms"] = finite_or_null(read.optional_real(9));
    object["jitter_ms"] = finite_or_null(read.optional_real(10));
    object["is_upload"] = read.integer(11) != 0;
    return read.done(std::move(object));
}

Result<json::Json> execute_query_live_history(const json::Json& args, const ToolContext& context) {
    Window window = read_window(args);
    const json::Json* streams = args::member(args, "include_streams");
    bool include_streams = streams && streams->is_boolean() && streams->get<bool>();
    return query_live_history_rows(context.db_path, window.start_ms, window.end_ms,
                                   read_limit_at_least_one(args, 100), include_streams);
}

}  // namespace

Result<json::Json> query_metric_rows(const std::string& db_path, const std::string& metric_type,
                                     std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit) {
    auto connection = store::open_history_db(db_path);
    if (!connection) return fail(connection.error());
    auto query = std::ranges::find(kMetricQueries, std::string_view(metric_type), &MetricQuery::metric_type);
    if (query == std::end(kMetricQueries)) {
        json::Json unsupported = json::Json::object();
        unsupported["error"] = "unsupported metric_type";
        unsupported["data"] = json::Json::array();
        return unsupported;
    }
    auto rows = store::rows_as_json(*connection, query->sql, query->make, start_ms, end_ms, limit);
    if (!rows) return fail(rows.error());
    json::Json result = json::Json::object();
    result["metric_type"] = std::string(query->metric_type);
    result["table"] = std::string(query->table);
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    result["returned_count"] = rows->size();
    result["actual_granularity"] = "raw";
    result["data"] = std::move(*rows);
    return result;
}

Result<json::Json> query_trace_rows(const std::string& db_path, std::int64_t start_ms, std::int64_t end_ms,
                                    const std::optional<std::string>& target, const std::string& mode,
                                    std::int64_t limit) {
    auto connection = store::open_history_db(db_path);
    if (!connection) return fail(connection.error());
    std::vector<json::Json> rows;
    if (mode == "fast" || mode == "all") {
        if (auto read = append_trace_runs(*connection, kFastColumns, &fast_trace_row_to_json, start_ms,
                                          end_ms, target, limit, rows);
            !read)
            return fail(read.error());
    }
    if (mode == "precise" || mode == "all") {
        if (auto read = append_trace_runs(*connection, kProbeColumns, &probe_run_row_to_json, start_ms,
                                          end_ms, target, limit, rows);
            !read)
            return fail(read.error());
    }
    rows = helpers::order_records_newest_first(std::move(rows));
    if (rows.size() > static_cast<std::uint64_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
    json::Json result = json::Json::object();
    result["returned_count"] = rows.size();
    result["data"] = json::Json(std::move(rows));
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    result["mode"] = mode;
    result["table"] = "route_trace_results + route_probe_results";
    result["target_filter"] = store::or_null(target);
    return result;
}

Result<json::Json> query_optical_rows(const std::string& db_path, std::int64_t start_ms, std::int64_t end_ms,
                                      std::int64_t limit) {
    auto connection = store::open_history_db(db_path);
    if (!connection) return fail(connection.error());
    auto statement =
        prepared(*connection,
                 "SELECT ts_ms, status, optical_power_rx, optical_power_tx, attenuation_up_db, "
                 "attenuation_down_db, rate_down_mbps, rate_up_mbps, error_code, error_message FROM "
                 "optical_results WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms DESC LIMIT ?3",
                 start_ms, end_ms, limit);
    if (!statement) return fail(statement.error());
    json::Json rows = readable_rows(*statement, &optical_row_to_json);
    json::Json result = json::Json::object();
    result["returned_count"] = rows.size();
    result["data"] = std::move(rows);
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    result["table"] = "optical_results";
    return result;
}

Result<json::Json> query_live_history_rows(const std::string& db_path, std::int64_t start_ms,
                                           std::int64_t end_ms, std::int64_t limit, bool include_streams) {
    auto connection = store::open_history_db(db_path);
    if (!connection) return fail(connection.error());
    auto statement = prepared(*connection, kLiveSnapshotQuery, start_ms, end_ms, limit);
    if (!statement) return fail(statement.error());
    json::Json snapshots = readable_rows(*statement, &live_snapshot_row_to_json);

    json::Json streams(nullptr);
    if (include_streams && !snapshots.empty()) {
        std::string sql(kLiveStreamQueryHead);
        for (std::size_t i = 0; i < snapshots.size(); ++i) sql += (i ? ",?" : "?") + std::to_string(i + 1);
        sql += kLiveStreamQueryTail;
        auto stream_statement = connection->prepare(sql);
        if (!stream_statement) return fail(stream_statement.error());
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            auto bound =
                stream_statement->bind(static_cast<int>(i + 1), snapshots[i]["id"].get<std::int64_t>());
            if (!bound) return fail(bound.error());
        }
        streams = readable_rows(*stream_statement, &live_stream_row_to_json);
    }
    json::Json result = json::Json::object();
    result["snapshots_count"] = snapshots.size();
    result["snapshots"] = std::move(snapshots);
    result["streams"] = std::move(streams);
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    result["table"] = "live_snapshots + live_stream_metrics";
    return result;
}

std::unique_ptr<Tool> make_query_metrics_tool() {
    return make_tool(
        {"query_metrics", kQueryMetricsDescription, &query_metrics_schema, &execute_query_metrics});
}

std::unique_ptr<Tool> make_query_trace_history_tool() {
    return make_tool({"query_trace_history", kQueryTraceHistoryDescription, &query_trace_history_schema,
                      &execute_query_trace_history});
}

std::unique_ptr<Tool> make_query_optical_history_tool() {
    return make_tool({"query_optical_history", kQueryOpticalHistoryDescription, &query_optical_history_schema,
                      &execute_query_optical_history});
}

std::unique_ptr<Tool> make_query_live_history_tool() {
    return make_tool({"query_live_history", kQueryLiveHistoryDescription, &query_live_history_schema,
                      &execute_query_live_history});
}

}  // namespace pathlyra::ai::tools
