#include <algorithm>

#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "store/data_store_state.hpp"
#include "store/history_db.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kDescription =
    "读取最近 60 秒已采集到的直播推流抓包统计(bitrate、TCP 重传率、UDP "
    "丢包率、稳定性、抖动)。只读取历史快照,不会主动触发抓包(抓包由用户在 /live "
    "页面手动启动)。若区间内无数据,表示当前没有可用直播抓包样本——这本身也是诊断信号。可选参数:window_secs("
    "读取窗口秒数,默认 60)";

// An hour of snapshots at most: the answer stays a size the model can read.
constexpr std::int64_t kMaxWindowSecs = 3600;

// The window's metric rows whose stream key (domain, a missing one read as empty; ip; port) pushes: at
// least one upload row, and 1000 kbps or more on average over the key's rows in the window.
constexpr std::string_view kPushRowsSql = R"(
WITH win AS (SELECT id, run_id, ts_ms FROM live_snapshots WHERE ts_ms BETWEEN ?1 AND ?2),
metrics AS (SELECT m.* FROM live_stream_metrics m JOIN win ON m.snapshot_id = win.id),
push AS (SELECT COALESCE(domain, '') AS domain_key, ip, port FROM metrics
         GROUP BY COALESCE(domain, ''), ip, port
         HAVING MAX(is_upload = 1) = 1 AND AVG(bitrate_kbps) >= 1000),
push_rows AS (SELECT metrics.* FROM metrics JOIN push
              ON COALESCE(metrics.domain, '') = push.domain_key AND metrics.ip = push.ip
                 AND metrics.port = push.port))";

const std::string kSnapshotsSql = std::string(kPushRowsSql) + R"(
SELECT win.id, win.run_id, win.ts_ms, COALESCE(SUM(push_rows.bitrate_kbps), 0), COUNT(push_rows.id)
FROM win LEFT JOIN push_rows ON push_rows.snapshot_id = win.id
GROUP BY win.id ORDER BY win.ts_ms ASC)";

const std::string kStreamsSql = std::string(kPushRowsSql) + R"(
SELECT snapshot_id, domain, ip, port, protocol, bitrate_kbps, tcp_retrans_pct, udp_loss_pct, stability_pct,
       rtt_ms, jitter_ms, is_upload FROM push_rows)";

json::Json nullable(const Result<std::optional<double>>& value) {
    return *value ? json::Json(**value) : json::Json(nullptr);
}

// One item per row that reads; a row that does not is left out and a failing step ends the list.
template <class Build>
json::Json read_rows(store::Statement& statement, Build build) {
    json::Json items = json::Json::array();
    for (;;) {
        auto step = statement.step();
        if (!step || *step != store::StepResult::Row) break;
        if (auto item = build(statement)) items.push_back(std::move(*item));
    }
    return items;
}

std::optional<json::Json> snapshot_item(const store::Statement& row) {
    auto id = row.integer(0);
    auto run_id = row.text(1);
    auto ts_ms = row.integer(2);
    auto bitrate = row.real(3);
    auto count = row.integer(4);
    if (!id || !run_id || !ts_ms || !bitrate || !count) return std::nullopt;
    json::Json item = json::Json::object();
    item["id"] = *id;
    item["run_id"] = *run_id;
    item["ts_ms"] = *ts_ms;
    item["total_bitrate_kbps"] = *bitrate;
    item["active_target_count"] = *count;
    return item;
}

std::optional<json::Json> stream_item(const store::Statement& row) {
    auto snapshot_id = row.integer(0);
    auto domain = row.optional_text(1);
    auto ip = row.text(2);
    auto port = row.integer(3);
    auto protocol = row.text(4);
    auto bitrate = row.real(5);
    auto retrans = row.optional_real(6);
    auto loss = row.optional_real(7);
    auto stability = row.real(8);
    auto rtt = row.optional_real(9);
    auto jitter = row.optional_real(10);
    auto upload = row.integer(11);
    if (!snapshot_id || !domain || !ip || !port || !protocol || !bitrate || !retrans || !loss || !stability ||
        !rtt || !jitter || !upload)
        return std::nullopt;
    json::Json item = json::Json::object();
    item["snapshot_id"] = *snapshot_id;
    item["domain"] = *domain ? json::Json(**domain) : json::Json(nullptr);
    item["ip"] = *ip;
    item["port"] = *port;
    item["protocol"] = *protocol;
    item["bitrate_kbps"] = *bitrate;
    item["tcp_retrans_pct"] = nullable(retrans);
    item["udp_loss_pct"] = nullable(loss);
    item["stability_pct"] = *stability;
    item["rtt_ms"] = nullable(rtt);
    item["jitter_ms"] = nullable(jitter);
    item["is_upload"] = *upload != 0;
    return item;
}

Result<json::Json> read_window(const std::string& db_path, std::int64_t start_ms, std::int64_t end_ms,
                               std::int64_t window_secs) {
    auto connection = store::open_history_db(db_path);
    if (!connection) return fail(connection.error());
    // One read transaction: the stream rows are those of exactly the snapshots listed.
    auto reading = store::Transaction::begin(*connection);
    if (!reading) return fail(reading.error());
    auto snapshots_query = connection->prepare(kSnapshotsSql);
    if (!snapshots_query) return fail(snapshots_query.error());
    if (auto bound = snapshots_query->bind_all(start_ms, end_ms); !bound) return fail(bound.error());
    json::Json snapshots = read_rows(*snapshots_query, snapshot_item);

    json::Json data = json::Json::object();
    data["snapshots_count"] = snapshots.size();
    data["window_secs"] = window_secs;
    if (snapshots.empty()) {
        data["note"] = std::string(kLiveCaptureEmptyNote);
        return data;
    }
    auto streams_query = connection->prepare(kStreamsSql);
    if (!streams_query) return fail(streams_query.error());
    if (auto bound = streams_query->bind_all(start_ms, end_ms); !bound) return fail(bound.error());
    data["streams"] = read_rows(*streams_query, stream_item);
    data["snapshots"] = std::move(snapshots);
    return data;
}

Result<json::Json> perform_live_capture_skill(const SkillContext& context,
                                              const LiveCaptureSkillParams& params) {
    auto store = context.app.states().require<store::DataStoreState>();
    if (!store) return fail(store.error());
    const std::int64_t end_ms = std::max<std::int64_t>((*store)->now_ms(), 0);
    const std::int64_t start_ms = end_ms - params.window_secs * 1000;
    auto data = read_window((*store)->db_path, start_ms, end_ms, params.window_secs);
    if (!data) return fail(data.error());
    const std::size_t count = (*data)["snapshots_count"].get<std::size_t>();
    const std::string window = std::to_string(params.window_secs);
    std::string preview = count > 0 ? "最近 " + window + "s 共 " + std::to_string(count) + " 个快照"
                                    : "最近 " + window + "s 无直播采集数据";
    return skill_result(std::move(*data), std::move(preview));
}

Result<json::Json> run_live_capture_skill(const SkillContext& context, const json::Json& params) {
    return perform_live_capture_skill(context, read_live_capture_skill_params(params));
}

}  // namespace

LiveCaptureSkillParams read_live_capture_skill_params(const json::Json& params) {
    return {args::bounded_signed(params, "window_secs", 60, {1, kMaxWindowSecs})};
}

std::unique_ptr<Skill> make_live_capture_skill() {
    return make_skill(
        {"live_capture", std::string(kDescription), {{"window_secs", 60}}, 2, &run_live_capture_skill});
}

}  // namespace pathlyra::ai::diagnosis
