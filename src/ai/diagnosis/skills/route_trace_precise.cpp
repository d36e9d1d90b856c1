#include <algorithm>
#include <cmath>
#include <future>

#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "core/json/json.hpp"
#include "route/route_contexts.hpp"
#include "route/route_probe.hpp"
#include "store/history_queries.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr auto kProbeDeadline = std::chrono::seconds(120);
// How often the wait looks whether the core is shutting down.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

json::Json optional_json(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto parsed = json::parse(*text);
    return parsed ? std::move(*parsed) : json::Json(nullptr);
}

json::Json finite_score(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? json::Json(*value) : json::Json(nullptr);
}

json::Json optional_integer(const std::optional<std::int64_t>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

// The newest row stored for the target since the run began, as the data object; none when there is none.
Result<std::optional<json::Json>> read_newest_result(const store::DataStoreState& store,
                                                     const std::string& target, std::int64_t since_ms) {
    auto stored = store::newest_probe_result(store, target, since_ms);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<json::Json>();
    const store::ProbeResultRecord& row = **stored;

    json::Json data = json::Json::object();
    data["ts_ms"] = row.ts_ms;
    data["target"] = row.target;
    data["dest_ip"] = row.dest_ip ? json::Json(*row.dest_ip) : json::Json(nullptr);
    data["paths_count"] = row.paths_count.value_or(0);
    data["unique_paths"] = row.unique_paths.value_or(0);
    data["avg_quality_score"] = finite_score(row.avg_quality_score);
    data["min_quality_score"] = finite_score(row.min_quality_score);
    data["stable_paths"] = row.stable_paths.value_or(0);
    data["unstable_paths"] = row.unstable_paths.value_or(0);
    data["reached"] = row.reached;
    data["duration_ms"] = optional_integer(row.duration_ms);
    data["paths"] = optional_json(row.paths_json);
    data["anomalies"] = optional_json(row.anomalies_json);
    return std::optional<json::Json>(std::move(data));
}

std::int64_t integer_member(const json::Json& data, const char* key) {
    auto found = data.find(key);
    if (found == data.end() || !found->is_number_integer()) return 0;
    return found->get<std::int64_t>();
}

std::string preview_of(const std::string& target, const json::Json& data) {
    auto score = data.find("avg_quality_score");
    double value = score != data.end() && score->is_number() ? score->get<double>() : 0.0;
    return target + std::string(kPreviewSeparator) + std::to_string(integer_member(data, "paths_count")) +
           " 条路径(" + std::to_string(integer_member(data, "unique_paths")) + "独立)" +
           std::string(kPreviewSeparator) + "Q 分 " + text::fixed_decimals(value, 2);
}

Result<json::Json> perform_precise_trace_skill(const SkillContext& context,
                                               const PreciseTraceSkillParams& params) {
    auto probe = route::route_probe_context(context.app);
    if (!probe) return fail(probe.error());
    // The skill's own default is the probe's: the stored settings' target is never taken in its place.
    std::string target = params.target.value_or(probe->environment->default_target);
    if (target.empty())
        return fail(std::string(route::kNoProbeTargetText) + std::string(route::kDefaultProbeTargetSetting));
    const std::int64_t start_ms = std::max<std::int64_t>(probe->environment->clock->now_ms(), 0);

    // The skill waits for the run it started, not for any run's "done": a run that fails ends the wait
    // with its own message, and one that a stop or a newer start ends, at once.
    auto launched = route::launch_route_probe(*probe, target, route::kDefaultProbePort);
    if (!launched) return fail(launched.error());
    std::shared_future<route::ProbeRunEnd> ended = std::move(*launched);
    const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
    while (ended.wait_for(kStopCheck) != std::future_status::ready) {
        if (context.stopping()) return fail(std::string(kPreciseTraceStoppedText));
        if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(kPreciseTraceTimeoutText));
    }
    route::ProbeRunEnd end;
    try {
        end = ended.get();
    } catch (const std::future_error&) {
        end = {};  // the pool dropped the run unstarted: the core is shutting down
    }
    if (end.kind == route::ProbeRunEnd::Kind::failed) return fail(end.message);
    if (end.kind == route::ProbeRunEnd::Kind::stopped) return fail(std::string(kPreciseTraceStoppedText));

    auto row = read_newest_result(probe->store, target, start_ms);
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string(kPreciseTraceNoRowText));
    std::string preview = preview_of(target, **row);
    return skill_result(std::move(**row), std::move(preview));
}

Result<json::Json> run_precise_trace_skill(const SkillContext& context, const json::Json& params) {
    return perform_precise_trace_skill(context, read_precise_trace_skill_params(params));
}

}  // namespace

PreciseTraceSkillParams read_precise_trace_skill_params(const json::Json& params) {
    return {args::trimmed_text(params, "target")};
}

std::unique_ptr<Skill> make_route_trace_precise_skill(std::string default_target) {
    // The description names the deployment's default target, if it has one; a run reads the registered one.
    std::string description =
        "精准路由追踪(pcap ICMP 嗅探 + 多路径 UDP TTL 扫描,生成 Q 分稳定性评估)。比快速模式慢但准确,"
        "适合诊断间歇性丢包/路径抖动。可选参数:target(单个目标 IP/域名," +
        (default_target.empty() ? std::string("没有默认目标,必须给出") : "默认 " + default_target) +
        ")。结果会自动入库,后续可被 query_trace_history 读取";
    return make_skill(
        {"route_trace_precise", std::move(description), json::Json::object(), 90, &run_precise_trace_skill});
}

}  // namespace pathlyra::ai::diagnosis
