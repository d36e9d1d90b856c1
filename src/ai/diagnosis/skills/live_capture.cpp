/*
 * Answers with the live-push snapshots and stream rows already stored for the last seconds,
 * without starting a capture. The requested window is turned into a millisecond range ending at
 * the store's clock, read_window queries that range and shapes the rows as JSON, and the preview
 * is made from the snapshot count it leaves in the data. An empty window is a successful answer
 * with a note.
 */
#include <algorithm>

#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "store/data_store_state.hpp"
#include "store/history_queries.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kDescription =
    "读取最近 60 秒已采集到的直播推流抓包统计(bitrate、TCP 重传率、UDP "
    "丢包率、稳定性、抖动)。只读取历史快照,不会主动触发抓包(抓包由用户在 /live "
    "页面手动启动)。若区间内无数据,表示当前没有可用直播抓包样本——这本身也是诊断信号。可选参数:window_secs("
    "读取窗口秒数,默认 60)";

// An hour of snapshots at most: the answer stays a size the model can read.
constexpr std::int64_t kMaxWindowSecs = 3600;

// Writes an absent figure as null, so the key stays present and the reader can tell "not measured"
// from a measured 0.
json::Json nullable(const std::optional<double>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

json::Json snapshot_item(const store::LiveSnapshotTotals& row) {
    json::Json item = json::Json::object();
    item["id"] = row.id;
    item["run_id"] = row.run_id;
    item["ts_ms"] = row.ts_ms;
    item["total_bitrate_kbps"] = row.total_bitrate_kbps;
    item["active_target_count"] = row.active_target_count;
    return item;
}

json::Json stream_item(const store::LiveStreamRow& row) {
    json::Json item = json::Json::object();
    item["snapshot_id"] = row.snapshot_id;
    item["domain"] = row.domain ? json::Json(*row.domain) : json::Json(nullptr);
    item["ip"] = row.ip;
    item["port"] = row.port;
    item["protocol"] = row.protocol;
    item["bitrate_kbps"] = row.bitrate_kbps;
    item["tcp_retrans_pct"] = nullable(row.tcp_retrans_pct);
    item["udp_loss_pct"] = nullable(row.udp_loss_pct);
    item["stability_pct"] = row.stability_pct;
    item["rtt_ms"] = nullable(row.rtt_ms);
    item["jitter_ms"] = nullable(row.jitter_ms);
    item["is_upload"] = row.is_upload;
    return item;
}

// The shape depends on the outcome: snapshots_count and window_secs are written either way, but an
// empty window adds a note and has no "streams" or "snapshots" keys.
Result<json::Json> read_window(const store::DataStoreState& store, std::int64_t start_ms, std::int64_t end_ms,
                               std::int64_t window_secs) {
    auto window = store::read_push_window(store, start_ms, end_ms);
    if (!window) return fail(window.error());
    json::Json snapshots = json::Json::array();
    for (const auto& row : window->snapshots) snapshots.push_back(snapshot_item(row));

    json::Json data = json::Json::object();
    // Taken before the array is moved into data further down; after that move the size would no
    // longer be reliable.
    data["snapshots_count"] = snapshots.size();
    data["window_secs"] = window_secs;
    if (snapshots.empty()) {
        data["note"] = std::string(kLiveCaptureEmptyNote);
        return data;
    }
    json::Json streams = json::Json::array();
    for (const auto& row : window->streams) streams.push_back(stream_item(row));
    data["streams"] = std::move(streams);
    data["snapshots"] = std::move(snapshots);
    return data;
}

Result<json::Json> perform_live_capture_skill(const SkillContext& context,
                                              const LiveCaptureSkillParams& params) {
    auto store = context.app.states().require<store::DataStoreState>();
    if (!store) return fail(store.error());
    // A clock reading below zero counts as 0, so the range's end is not negative, though its start
    // then can be.
    const std::int64_t end_ms = std::max<std::int64_t>((*store)->now_ms(), 0);
    // With the default 60 seconds and end_ms 1,000,000 the range starts at 940,000. The reader's
    // one-hour limit keeps the product at 3,600,000 or less, far from overflow.
    const std::int64_t start_ms = end_ms - params.window_secs * 1000;
    auto data = read_window(**store, start_ms, end_ms, params.window_secs);
    if (!data) return fail(data.error());
    // Read while data is still whole, since skill_result takes it by move below. read_window sets
    // this key on both of its successful paths, so the lookup finds a number.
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

// The default of 60 is repeated in make_live_capture_skill and in the description the model reads;
// change the three together.
LiveCaptureSkillParams read_live_capture_skill_params(const json::Json& params) {
    return {args::bounded_signed(params, "window_secs", 60, {1, kMaxWindowSecs})};
}

std::unique_ptr<Skill> make_live_capture_skill() {
    return make_skill(
        {"live_capture", std::string(kDescription), {{"window_secs", 60}}, 2, &run_live_capture_skill});
}

}  // namespace pathlyra::ai::diagnosis
