/*
 * Turns the model's arguments into a time window, a limit and filters, passes them to the store
 * queries and shapes the rows into JSON for the model. Each execute function only reads arguments
 * and then calls one of the public row functions, which can also be called directly with typed
 * values. Reading is lenient: an argument that is missing or of the wrong type takes a default,
 * and the failures returned here are those of the store queries. Each result repeats the window
 * that was used, except the one for an unknown metric type, so the model can see what a defaulted
 * bound became.
 */
#include "ai/tools/history_tools.hpp"

#include <algorithm>
#include <limits>

#include "ai/tools/ordering.hpp"
#include "core/text/decode.hpp"
#include "core/text/white_space.hpp"
#include "store/history_queries.hpp"

namespace pathlyra::ai::tools {

namespace {

// The open end is the largest signed value, so the queries need no separate case for a window
// without an end.
constexpr std::int64_t kWholeHistoryEnd = std::numeric_limits<std::int64_t>::max();

// The window of a history query: both ends default to the whole history.
struct Window {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = kWholeHistoryEnd;
};

// The two ends fall back independently: {"start_ms": 5000} reads from 5000 to the open end, and a
// fraction or a string counts as absent. The ends are not compared with each other, so a start
// after the end is passed on as given.
Window read_window(const json::Json& args) {
    return {args::signed_integer(args, "start_ms").value_or(0),
            args::signed_integer(args, "end_ms").value_or(kWholeHistoryEnd)};
}

// A limit of 0 or more (0 raised to 1), else the default.
std::int64_t read_limit_at_least_one(const json::Json& args, std::uint64_t fallback) {
    // Only the lower bound matters here: 0 becomes 1, while -5 is no unsigned integer and gives
    // the fallback. The top is left open, and bind_limit makes the signed limit the queries take
    // out of the unsigned count.
    return bind_limit(
        args::bounded_count(args, "limit", fallback, {1, std::numeric_limits<std::uint64_t>::max()}));
}

// ---- query_metrics ----------------------------------------------------------------------------------

constexpr std::string_view kQueryMetricsDescription =
    "查询历史网络指标数据。可查询延迟、速度、系统资源等指标，支持指定时间范围和数据粒度。";

// The enum must list the same names as kMetricQueries, since a name found only here would be
// offered to the model and then answered as unsupported. The schema marks three arguments as
// required, yet execute_query_metrics has defaults for them all the same.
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

// Keeps the member in the object with a JSON null when there is no value, so rows of one kind have
// the same set of members.
template <class T>
json::Json or_null(const std::optional<T>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

// The metric_json overloads are chosen by row type inside metric_rows_json, so a new kind of
// metric row needs its own overload. JSON has no NaN or infinity, which is why floating-point
// readings pass through finite_or_null.
json::Json metric_json(const store::LatencyMetricRow& row) {
    json::Json object = json::Json::object();
    object["ts_ms"] = row.ts_ms;
    object["target"] = row.target;
    object["latency_ms"] = finite_or_null(row.latency_ms);
    object["packet_loss_pct"] = finite_or_null(row.packet_loss_pct);
    object["jitter_ms"] = finite_or_null(row.jitter_ms);
    // Tells a site that lost every request from one to which no request was sent.
    object["status"] = or_null(row.status);
    return object;
}

json::Json metric_json(const store::SpeedMetricRow& row) {
    json::Json object = json::Json::object();
    object["ts_ms"] = row.ts_ms;
    object["download_mbps"] = finite_or_null(row.download_mbps);
    object["upload_mbps"] = finite_or_null(row.upload_mbps);
    object["latency_ms"] = finite_or_null(row.latency_ms);
    object["jitter_ms"] = finite_or_null(row.jitter_ms);
    return object;
}

json::Json metric_json(const store::ResourceMetricRow& row) {
    json::Json object = json::Json::object();
    object["ts_ms"] = row.ts_ms;
    object["cpu_overall_pct"] = finite_or_null(row.cpu_overall_pct);
    std::int64_t used = row.memory_used_mb;
    std::int64_t total = row.memory_total_mb;
    object["memory_used_mb"] = used;
    object["memory_total_mb"] = total;
    // The casts come before the division because two integers would divide to 0 for any partly
    // used memory. With 4096 of 16384 MB used the result is 25.0; a total of 0 or less gives 0.0
    // and avoids dividing by zero.
    object["memory_used_pct"] =
        finite_or_null(total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100.0 : 0.0);
    object["disk_used_gb"] = finite_or_null(row.disk_used_gb);
    object["disk_total_gb"] = finite_or_null(row.disk_total_gb);
    object["net_rx_bps"] = row.net_rx_bps;
    object["net_tx_bps"] = row.net_tx_bps;
    return object;
}

// Shared by the three metric readers. A failed read keeps its error, and a read without rows
// becomes an empty array rather than null, so the caller can count it like any other.
template <class Row>
Result<json::Json> metric_rows_json(Result<std::vector<Row>> rows) {
    if (!rows) return fail(rows.error());
    json::Json data = json::Json::array();
    for (const Row& row : *rows) data.push_back(metric_json(row));
    return data;
}

// One supported metric type: the name the model gives, the table name reported back to it, and the
// reader. The reader is a plain function pointer, so the lambdas stored in it cannot capture
// anything and get the store as a parameter.
struct MetricQuery {
    std::string_view metric_type;
    std::string_view table;
    Result<json::Json> (*read)(const store::DataStoreState& store, std::int64_t start_ms, std::int64_t end_ms,
                               std::int64_t limit);
};

// The table name is only shown in the result and does not steer the query, so it has to be kept in
// step with what the reader beside it reads. The lambdas bring three different row types to one
// signature.
constexpr MetricQuery kMetricQueries[] = {
    {"latency", "latency_samples",
     [](const store::DataStoreState& store, std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit) {
         return metric_rows_json(store::query_latency_metrics(store, start_ms, end_ms, limit));
     }},
    {"speed", "speed_results",
     [](const store::DataStoreState& store, std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit) {
         return metric_rows_json(store::query_speed_metrics(store, start_ms, end_ms, limit));
     }},
    {"resource", "resource_samples",
     [](const store::DataStoreState& store, std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit) {
         return metric_rows_json(store::query_resource_metrics(store, start_ms, end_ms, limit));
     }},
};

// A missing metric_type means latency, while an unknown one is passed on and answered by
// query_metric_rows.
Result<json::Json> execute_query_metrics(const json::Json& args, const ToolContext& context) {
    std::string metric_type = args::text(args, "metric_type").value_or("latency");
    Window window = read_window(args);
    // This limit skips read_limit_at_least_one, so a 0 from the model reaches bind_limit as 0,
    // whereas the other three tools raise it to 1 first.
    std::int64_t limit = bind_limit(args::unsigned_integer(args, "limit").value_or(100));
    return query_metric_rows(context.store, metric_type, window.start_ms, window.end_ms, limit);
}

// ---- query_trace_history ----------------------------------------------------------------------------

constexpr std::string_view kQueryTraceHistoryDescription =
    "查询历史路由追踪结果。覆盖快速(fast)和精准(precise)两种模式。返回每次追踪的目标、跳数、Q "
    "分等核心指标摘要。"
    "不返回完整 paths_json 以控制 token 消耗,需要详情时用 query_metrics 或具体表查询";

// The mode names offered here are the ones query_trace_rows compares against. Only the window is
// marked as required; the target, mode and limit have defaults in execute_query_trace_history.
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

// The two trace_json overloads write different members, because the two kinds of run hold
// different data. Both write ts_ms, target, reached and mode; the mode tells the rows apart once
// they are merged into one list.
json::Json trace_json(const store::FastTraceRun& run) {
    json::Json object = json::Json::object();
    object["ts_ms"] = run.ts_ms;
    object["target"] = run.target;
    object["total_hops"] = or_null(run.total_hops);
    object["reached"] = run.reached;
    object["duration_ms"] = or_null(run.duration_ms);
    object["mode"] = "fast";
    return object;
}

// A precise run is summed up by path counts and quality scores and has no total_hops or
// duration_ms, so a reader of the merged list must look at mode before expecting those members.
json::Json trace_json(const store::PreciseTraceRun& run) {
    json::Json object = json::Json::object();
    object["ts_ms"] = run.ts_ms;
    object["target"] = run.target;
    object["dest_ip"] = or_null(run.dest_ip);
    object["paths_count"] = run.paths_count;
    object["unique_paths"] = run.unique_paths;
    object["avg_quality_score"] = finite_or_null(run.avg_quality_score);
    object["min_quality_score"] = finite_or_null(run.min_quality_score);
    object["stable_paths"] = run.stable_paths;
    object["unstable_paths"] = run.unstable_paths;
    object["reached"] = run.reached;
    object["mode"] = "precise";
    return object;
}

Result<json::Json> execute_query_trace_history(const json::Json& args, const ToolContext& context) {
    Window window = read_window(args);
    std::optional<std::string> target;
    // A target of only white space is treated as no filter, since filtering on an empty name would
    // not be what a blank argument asks for. The trimmed view points into given, so it is copied
    // to a string before given goes out of scope.
    if (auto given = args::text(args, "target")) {
        std::string_view trimmed = text::trim(*given);
        if (!trimmed.empty()) target = std::string(trimmed);
    }
    std::string mode = args::text(args, "mode").value_or("all");
    std::int64_t limit = read_limit_at_least_one(args, 20);
    return query_trace_rows(context.store, window.start_ms, window.end_ms, target, mode, limit);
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

// A row with an error is kept as a row: status, error_code and error_message stand beside the
// readings, so a gap in a trend can be told from a measured value.
json::Json optical_json(const store::OpticalHistoryRow& row) {
    json::Json object = json::Json::object();
    object["ts_ms"] = row.ts_ms;
    object["status"] = row.status;
    object["optical_power_rx"] = finite_or_null(row.optical_power_rx);
    object["optical_power_tx"] = finite_or_null(row.optical_power_tx);
    object["attenuation_up_db"] = finite_or_null(row.attenuation_up_db);
    object["attenuation_down_db"] = finite_or_null(row.attenuation_down_db);
    object["rate_down_mbps"] = finite_or_null(row.rate_down_mbps);
    object["rate_up_mbps"] = finite_or_null(row.rate_up_mbps);
    object["error_code"] = or_null(row.error_code);
    object["error_message"] = or_null(row.error_message);
    return object;
}

// The window and limit are the only arguments, so nothing the model writes is refused here;
// without a usable limit it is 50.
Result<json::Json> execute_query_optical_history(const json::Json& args, const ToolContext& context) {
    Window window = read_window(args);
    return query_optical_rows(context.store, window.start_ms, window.end_ms,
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

// The id is written so that the streams can be matched to their snapshot: stream_json repeats it
// as snapshot_id.
json::Json snapshot_json(const store::LiveSnapshotTotals& snapshot) {
    json::Json object = json::Json::object();
    object["id"] = snapshot.id;
    object["run_id"] = snapshot.run_id;
    object["ts_ms"] = snapshot.ts_ms;
    object["total_bitrate_kbps"] = finite_or_null(snapshot.total_bitrate_kbps);
    object["active_target_count"] = snapshot.active_target_count;
    return object;
}

// Streams are returned as one flat list, not nested in their snapshots, so snapshot_id is what
// ties a row to its moment; the row itself has no time.
json::Json stream_json(const store::LiveStreamRow& row) {
    json::Json object = json::Json::object();
    object["snapshot_id"] = row.snapshot_id;
    object["domain"] = or_null(row.domain);
    object["ip"] = row.ip;
    object["port"] = row.port;
    object["protocol"] = row.protocol;
    object["bitrate_kbps"] = finite_or_null(row.bitrate_kbps);
    object["tcp_retrans_pct"] = finite_or_null(row.tcp_retrans_pct);
    object["udp_loss_pct"] = finite_or_null(row.udp_loss_pct);
    object["stability_pct"] = finite_or_null(row.stability_pct);
    object["rtt_ms"] = finite_or_null(row.rtt_ms);
    object["jitter_ms"] = finite_or_null(row.jitter_ms);
    object["is_upload"] = row.is_upload;
    return object;
}

Result<json::Json> execute_query_live_history(const json::Json& args, const ToolContext& context) {
    Window window = read_window(args);
    const json::Json* streams = args::member(args, "include_streams");
    // Only the JSON value true switches the streams on. The type is tested before get<bool>, so
    // the string "true" or the number 1 counts as false instead of being converted.
    bool include_streams = streams && streams->is_boolean() && streams->get<bool>();
    return query_live_history_rows(context.store, window.start_ms, window.end_ms,
                                   read_limit_at_least_one(args, 100), include_streams);
}

}  // namespace

// An unknown type is answered with a successful result that holds an error text and an empty data
// array, so callers must not take a success to mean that a query ran. A failed store read, in
// contrast, comes back as a failure.
Result<json::Json> query_metric_rows(const store::DataStoreState& store, const std::string& metric_type,
                                     std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit) {
    // The match is exact: "speed" finds its entry, while "Speed" or "speed " finds none. The
    // projection compares only the metric_type member of each entry.
    auto query = std::ranges::find(kMetricQueries, std::string_view(metric_type), &MetricQuery::metric_type);
    if (query == std::end(kMetricQueries)) {
        json::Json unsupported = json::Json::object();
        unsupported["error"] = "unsupported metric_type";
        unsupported["data"] = json::Json::array();
        return unsupported;
    }
    auto rows = query->read(store, start_ms, end_ms, limit);
    if (!rows) return fail(rows.error());
    json::Json result = json::Json::object();
    result["metric_type"] = std::string(query->metric_type);
    result["table"] = std::string(query->table);
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    // Counted before the array is moved into data, as rows must not be read after the move.
    result["returned_count"] = rows->size();
    result["actual_granularity"] = "raw";
    result["data"] = std::move(*rows);
    return result;
}

// Merges fast and precise runs into one list with a shared limit. The mode and the target are
// echoed as they were used, and target_filter is null when no filter applied.
Result<json::Json> query_trace_rows(const store::DataStoreState& store, std::int64_t start_ms,
                                    std::int64_t end_ms, const std::optional<std::string>& target,
                                    const std::string& mode, std::int64_t limit) {
    // Each flag switches one kind on: "fast" gives true and false, "precise" false and true, "all"
    // true for both. Any other word leaves both false and is still echoed in the result.
    auto runs = store::query_trace_runs(store, start_ms, end_ms, target, mode == "fast" || mode == "all",
                                        mode == "precise" || mode == "all", limit);
    if (!runs) return fail(runs.error());
    std::vector<json::Json> rows;
    for (const auto& run : runs->fast) rows.push_back(trace_json(run));
    for (const auto& run : runs->precise) rows.push_back(trace_json(run));
    rows = order_records_newest_first(std::move(rows));
    // The merged list can exceed the limit even if neither part does: with a limit of 20, 15 fast
    // and 12 precise runs make 27 rows, and 7 are dropped. The ordering has to come first because
    // resize keeps the front. The limit must not be negative, as the cast would turn it into a
    // huge number and nothing would be cut.
    if (rows.size() > static_cast<std::uint64_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
    json::Json result = json::Json::object();
    result["returned_count"] = rows.size();
    result["data"] = json::Json(std::move(rows));
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    result["mode"] = mode;
    result["table"] = "route_trace_results + route_probe_results";
    result["target_filter"] = or_null(target);
    return result;
}

// Needs no ordering or cutting of its own, unlike the trace rows, because the rows come from a
// single query that is given the limit; their order is kept.
Result<json::Json> query_optical_rows(const store::DataStoreState& store, std::int64_t start_ms,
                                      std::int64_t end_ms, std::int64_t limit) {
    auto read = store::query_optical_history(store, start_ms, end_ms, limit);
    if (!read) return fail(read.error());
    json::Json rows = json::Json::array();
    for (const auto& row : *read) rows.push_back(optical_json(row));
    json::Json result = json::Json::object();
    result["returned_count"] = rows.size();
    result["data"] = std::move(rows);
    result["start_ms"] = start_ms;
    result["end_ms"] = end_ms;
    result["table"] = "optical_results";
    return result;
}

// The limit is meant for snapshots, and the count in the result covers snapshots only, so the
// streams list may have a different length.
Result<json::Json> query_live_history_rows(const store::DataStoreState& store, std::int64_t start_ms,
                                           std::int64_t end_ms, std::int64_t limit, bool include_streams) {
    auto history = store::query_live_history(store, start_ms, end_ms, limit, include_streams);
    if (!history) return fail(history.error());
    json::Json snapshots = json::Json::array();
    for (const auto& snapshot : history->snapshots) snapshots.push_back(snapshot_json(snapshot));
    // Starts as null and becomes an array only if the store returned a stream list. Null therefore
    // means that there is no list, and an empty array that there is a list without rows.
    json::Json streams(nullptr);
    if (history->streams) {
        streams = json::Json::array();
        for (const auto& row : *history->streams) streams.push_back(stream_json(row));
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

// The initialiser is positional: name, description, schema function, execute function. The name
// and description are both text, so swapping them may go unnoticed by the compiler.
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
