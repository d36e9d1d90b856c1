/*
 * Traces the route to one given target, or to the scene's default targets in turn, and answers
 * with one entry per traced target. Each entry carries either the hops and their count or an error
 * text, and summary_line turns it into its part of the preview. A failed trace is therefore
 * recorded in its entry and the loop goes on; the run as a whole fails when the route environment
 * is missing or no target is left.
 */
#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "core/json/json.hpp"
#include "route/route_contexts.hpp"
#include "route/route_trace.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr args::CountBounds kMaxHops{1, 255};
constexpr args::CountBounds kTimeoutMs{100, 10'000};

struct TraceTarget {
    std::string name;
    std::string address;
};

// The scene's two default targets, those the deployment gives a host; only "live" is the live scene.
std::vector<TraceTarget> default_targets(const route::DefaultTraceTargets& hosts, const std::string& scene) {
    std::vector<TraceTarget> candidates;
    if (scene == "live")
        candidates = {{"虎牙直播CDN", hosts.huya_cdn}, {"B站直播CDN", hosts.bilibili_cdn}};
    else
        candidates = {{"DNS (" + hosts.resolver + ")", hosts.resolver}, {"百度", hosts.search_site}};
    // A host the deployment leaves empty drops out here, so the list may have two, one or no
    // entries. In the live scene with just bilibili_cdn set, only "B站直播CDN" remains.
    std::erase_if(candidates, [](const TraceTarget& target) { return target.address.empty(); });
    return candidates;
}

// Relies on total_hops being written for a successful trace alone: an entry without it reads "失败",
// while an empty hop list still reads "0跳". The sign check comes before the conversion to
// unsigned, which would turn a negative number into a huge one.
std::string summary_line(const json::Json& entry) {
    auto name = entry.find("target_name");
    std::string line = name != entry.end() && name->is_string() ? name->get<std::string>() : "?";
    auto hops = entry.find("total_hops");
    if (hops != entry.end() && (hops->is_number_unsigned() || (hops->is_number_integer() && *hops >= 0)))
        return line + " " + std::to_string(hops->get<std::uint64_t>()) + "跳";
    return line + " 失败";
}

Result<json::Json> perform_fast_trace_skill(const SkillContext& context, const FastTraceSkillParams& params) {
    auto environment = context.app.states().require<route::RouteTraceEnvironment>();
    if (!environment) return fail(environment.error());
    std::vector<TraceTarget> targets;
    // A given target serves as both label and address, and replaces the scene's defaults instead
    // of joining them.
    if (params.target)
        targets.push_back({*params.target, *params.target});
    else
        targets = default_targets((*environment)->default_targets, context.scene);
    if (targets.empty()) return fail(std::string(kNoDefaultTraceTargetsText));

    json::Json entries = json::Json::array();
    std::vector<std::string> lines;
    for (const auto& target : targets) {
        // The stop is checked between targets. What has been traced so far is still answered as a
        // success, which is an empty list if the stop came before the first.
        if (context.stopping()) break;
        json::Json entry = json::Json::object();
        entry["target_name"] = target.name;
        entry["target"] = target.address;
        // One after the other: each trace stops the one before it, the skill's own included.
        auto trace = route::route_trace_context(context.app);
        // Optional because it can be built only when the trace context was obtained. Declared
        // after trace, it is destroyed first at the end of each round, while the runs it refers to
        // are still reachable.
        std::optional<StopAlong> stop_along;
        if (trace) stop_along.emplace(context, trace->state.runs);
        // Both branches must have the same type, so a context error is wrapped as a failed hop
        // result and handled below like a failed trace.
        auto hops = trace ? route::perform_route_trace(
                                *trace, {target.address, params.max_hops, params.timeout_ms, context.scene})
                          : Result<std::vector<records::TraceHop>>(fail(trace.error()));
        if (hops) {
            entry["hops"] = json::to_value(*hops);
            entry["total_hops"] = hops->size();
        } else {
            entry["error"] = hops.error();
        }
        // The line is made before the entry is moved into the array, since it reads the entry's
        // members.
        lines.push_back(summary_line(entry));
        entries.push_back(std::move(entry));
    }
    return skill_result(std::move(entries), join_texts(lines, kPreviewSeparator));
}

Result<json::Json> run_fast_trace_skill(const SkillContext& context, const json::Json& params) {
    return perform_fast_trace_skill(context, read_fast_trace_skill_params(params));
}

}  // namespace

FastTraceSkillParams read_fast_trace_skill_params(const json::Json& params) {
    return {args::text(params, "target"),
            static_cast<std::uint32_t>(args::bounded_count(params, "max_hops", 30, kMaxHops)),
            args::bounded_count(params, "timeout_ms", 3000, kTimeoutMs)};
}

// The hosts are used here just to word the description; a run looks its targets up again in
// RouteTraceEnvironment. Both must come from the same deployment settings, or the model is told of
// targets that are not traced.
std::unique_ptr<Skill> make_route_trace_fast_skill(const route::DefaultTraceTargets& hosts) {
    // The description names the deployment's targets of each scene, only those it gives a host.
    auto defaults = [](std::vector<std::string> named, std::string_view lead, std::string_view joint) {
        // Empty strings stand for hosts not set. With only search_site given, the ordinary scene's
        // text is "默认追踪 " and that host, without a joint; with neither, it is "没有默认目标".
        std::erase(named, std::string());
        return named.empty() ? std::string("没有默认目标") : std::string(lead) + join_texts(named, joint);
    };
    std::string description =
        "快速路由追踪(tracert 包装,流式逐跳输出)。不指定 target 时,普通场景" +
        defaults({hosts.resolver, hosts.search_site}, "默认追踪 ", " 和 ") + ";直播场景" +
        defaults(
            {hosts.huya_cdn.empty() ? "" : "虎牙直播 CDN", hosts.bilibili_cdn.empty() ? "" : "B 站直播 CDN"},
            "默认追踪", "、") +
        "。可选参数:target(单个目标 IP/域名,指定后只跑这一个;场景没有默认目标时必须给出)、max_hops(默认30)、"
        "timeout_ms(默认3000)";
    return make_skill({"route_trace_fast",
                       std::move(description),
                       {{"max_hops", 30}, {"timeout_ms", 3000}},
                       45,
                       &run_fast_trace_skill});
}

}  // namespace pathlyra::ai::diagnosis
