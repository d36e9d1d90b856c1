#include "ai/diagnosis/planner.hpp"

#include "ai/diagnosis/documents.hpp"
#include "ai/message_builders.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kLiveSceneText =
    "直播场景 — 用户正在网络直播,核心关切是\"是否卡顿、推流是否稳定\","
    "优先关注:上行带宽饱和度、丢包/抖动、推流码率波动、CDN/边缘节点路由稳定性、编码器进程资源占用。";
constexpr std::string_view kNormalSceneText =
    "普通场景 — 日常网络使用,核心关切是\"网络是否流畅\","
    "优先关注:多站点延迟分布、丢包率、本地资源占用(可能影响网络感知)、当前接入方式与信号质量。";

constexpr std::string_view kRoleText =
    "你是 Pathlyra 客户端的 AI "
    "诊断引擎,负责\"规划\"阶段:判断在分析之前是否需要主动采集数据来补全诊断所需的信息。";

constexpr std::string_view kForceAllSection =
    "## 探测策略(用户指定):force_all\n"
    "用户要求执行所有相关技能,即使现有数据已经足够也要主动采集:请把与当前场景相关的每个技能都放进计划,"
    "每个技能仍要写出合理的原因。";
constexpr std::string_view kSmartSection =
    "## 探测策略(用户指定):smart\n"
    "根据 `dataDensity` 和摘要自行判断,只补采缺少的数据。这是默认模式,数据充足时鼓励返回空计划。";

constexpr std::string_view kSummaryGuide =
    "## 当前系统状态摘要(JSON)\n"
    "关键字段说明:\n"
    "- `dataDensity`:各数据源的样本充足度,`verdict` 取值 `sufficient` / `partial` / `insufficient`。"
    "`sufficient` 表示不要重复采集;`partial` 表示样本偏少,若该指标对当前场景是关键指标可补采一次;"
    "`insufficient` 表示没有或几乎没有数据,若对诊断重要应优先补齐。\n"
    "- `sceneSignals.live` / `sceneSignals.normal`:已经为当前场景挑出的关键信号。\n"
    "- `anomalies`:自动检测到的异常时段(z-score),疑似直播卡顿或路由异常可优先针对性采集。\n"
    "- `metricsSummary.*`:各方面的聚合指标,已有时直接复用。";

constexpr std::string_view kSkillsIntro =
    "## 可用诊断技能(Skills)\n"
    "大多数技能会主动采集数据(耗费时间、网络和 CPU),只有现有数据不足以判断时才加入计划;"
    "例外是 `live_capture`:它只读取用户在直播页面启动抓包后已有的快照,不会启动抓包。";

constexpr std::string_view kDecisionRules =
    "## 决策规则(必读)\n"
    "1. 先观测,后探测:摘要里已经有的数据不要重复采集。\n"
    "2. 看 `dataDensity`:某个方向的关键指标为 `sufficient` 时跳过对应技能;为 `insufficient` "
    "且与当前场景相关时优先安排对应技能。\n"
    "3. 看 `sceneSignals`:直播场景下 `dataDensity.live.verdict = insufficient`(完全没有直播数据)时,"
    "可以把 `live_capture` "
    "放进计划读取最新的直播快照,但它不会启动抓包;如果仍然没有数据,说明用户还没有在直播页面开启直播监测,"
    "后续结论要降低确定性。直播场景下 `topStreams` 不为空且 `stutterEvents`、`uplinkSaturation` "
    "数据充足时,不需要 "
    "`live_capture`。直播场景下推流路径可疑而又没有 `cdnTraceSummary` 时,可以针对排名第一的推流域名加入 "
    "`route_trace_precise`。普通场景下 `latencyPerSite` 已有且为 `sufficient` 时不需要 `latency_test`;"
    "某个站点丢包异常但样本偏少时可以加入。\n"
    "4. 允许空计划:数据充足时返回 `\"tasks\": []`,并在 explanation "
    "里说明\"数据充足,直接进入分析阶段\",这是受鼓励的选择。\n"
    "5. 技能不是套餐:每个计划最多挑 2~3 个技能,每个技能的 reason 都要说明为什么现在需要采集。\n"
    "6. 精准与快速:`route_trace_fast` 用于快速勾勒路径(几秒钟);`route_trace_precise` "
    "用于已知某个目标路径不稳定时做深度探测(可能需要 30~60 秒)。";

constexpr std::string_view kOutputFormat =
    "## 输出格式\n"
    "严格返回以下 JSON(不要 Markdown 代码块包裹):\n"
    "{\"tasks\": [{\"type\": \"skill_name\", \"reason\": \"原因\", \"params\": {}, \"estimated_seconds\": "
    "30}], "
    "\"total_estimated_seconds\": 65, \"explanation\": \"整体决策说明\"}";

constexpr std::string_view kWordingRules =
    "## 文案要求(非常重要)\n"
    "`reason` 和 `explanation` 是写给最终用户看的中文说明,不是调试日志:\n"
    "1. 用通俗的日常用语,不要堆砌术语(说\"测一下延迟\",不要说\"采集 latency 指标\")。\n"
    "2. 不要出现任何变量名或字段名,例如 "
    "`dataDensity.latency.verdict=missing`、`sceneSignals.live.stutterEvents`、"
    "`metricsSummary.resource`,用自然语言说出同样的事实。\n"
    "3. 场景用中文:\"普通场景\" 或 \"直播场景\",不要写 normal / live。\n"
    "4. 数据充足度用中文:\"数据不足\"、\"样本偏少\"、\"已有充足数据\",不要写 sufficient / partial / "
    "insufficient / "
    "missing。\n"
    "5. `reason` 和 `explanation` 里的技能名用中文(\"延迟测试\"、\"路由追踪\"、\"光网检查\"等),但 `type` "
    "字段必须保留英文技能标识"
    "(`latency_test`、`route_trace_fast`、`optical_check` 等),否则系统无法执行。\n"
    "\n"
    "### 正确示例\n"
    "- reason:\"最近没有延迟数据,先测一下到几个主流网站的延迟,看看是不是网络本身变慢了。\"\n"
    "- explanation:\"普通场景下延迟、路由和系统资源都缺少数据,先做这三项基础采集,大约需要 2 分钟。\"\n"
    "\n"
    "### 错误示例(不要这样写)\n"
    "- ❌ reason:\"dataDensity.latency.verdict=missing,需要采集 latency 指标\"\n"
    "- ❌ explanation:\"normal 场景下 sceneSignals.normal 为 insufficient,执行 latency_test 和 "
    "route_trace_fast\"\n"
    "\n"
    "如果数据已经充足,样例输出:\n"
    "{\"tasks\": [], \"total_estimated_seconds\": 0, \"explanation\": "
    "\"近一小时的延迟、网速、资源数据都比较充足,不需要再额外采集,直接进入分析。\"}";

}  // namespace

std::string_view scene_text(std::string_view scene) {
    return scene == "live" ? kLiveSceneText : kNormalSceneText;
}

std::string build_planner_prompt(std::string_view summary_json, std::string_view catalogue,
                                 std::string_view scene, std::string_view probe_policy) {
    std::string prompt(kRoleText);
    prompt += "\n\n## 当前场景\n";
    prompt += scene_text(scene);
    prompt += "\n\n";
    prompt += probe_policy == "force_all" ? kForceAllSection : kSmartSection;
    prompt += "\n\n";
    prompt += kSummaryGuide;
    prompt += "\n\n";
    prompt += summary_json;
    prompt += "\n\n";
    prompt += kSkillsIntro;
    prompt += "\n\n";
    prompt += catalogue;
    prompt += "\n\n";
    prompt += kDecisionRules;
    prompt += "\n\n";
    prompt += kOutputFormat;
    prompt += "\n\n";
    prompt += kWordingRules;
    return prompt;
}

Result<records::AiSession> load_session(store::DataStoreState& store, const std::string& session_id) {
    auto loaded = store::load_ai_session(store, session_id);
    if (!loaded) return fail(loaded.error());
    return std::move(loaded->session);
}

Result<records::DiagnosisPlan> generate_plan(store::DataStoreState& store, const AiSettings& settings,
                                             const std::string& session_id,
                                             const SkillRegistryFactory& make_skills,
                                             const ClientLimits& limits, std::stop_token stop) {
    // The client first: an unconfigured service fails the step even when no request would be sent.
    auto client = create_api_client(settings, limits, std::move(stop));
    if (!client) return fail(client.error());
    auto session = load_session(store, session_id);
    if (!session) return fail(session.error());
    std::string summary = session->summaryJson.value_or("{}");
    const std::string& scene = session->scene;
    std::string policy(json::enum_descriptor_of<records::ProbePolicy>.name_of(session->probePolicy));
    SkillRegistry skills = make_skills();

    records::DiagnosisPlan plan;
    std::uint32_t tokens = 0;
    if (session->probePolicy == records::ProbePolicy::none) {
        plan.explanation = std::string(kObservationOnlyText);
    } else {
        std::string prompt =
            build_planner_prompt(summary, describe_skills_for_planner(skills), scene, policy);
        auto reply = client->chat_completion(
            {chat_message("system", std::move(prompt)), chat_message("user", std::string(kPlanRequestText))});
        if (!reply) return fail(reply.error());
        if (reply->choices.empty() || !reply->choices.front().message.content)
            return fail(std::string(kNoPlanText));
        auto read = parse_diagnosis_plan(extract_json_block(*reply->choices.front().message.content));
        if (!read) return fail(std::string(kBadPlanPrefix) + read.error());
        plan = std::move(*read);
        if (reply->usage) tokens = reply->usage->total_tokens;
    }

    if (auto stored =
            store::update_ai_session_field(store, session_id, "plan_json", write_diagnosis_plan_json(plan));
        !stored)
        return fail(stored.error());
    if (auto stored =
            store::update_ai_session_field(store, session_id, "total_tokens_used", std::to_string(tokens));
        !stored)
        return fail(stored.error());
    if (auto stored = store::set_ai_session_status(store, session_id, "executing"); !stored)
        return fail(stored.error());
    return plan;
}

Status update_plan(store::DataStoreState& store, const std::string& session_id,
                   const std::string& plan_json) {
    return store::update_ai_session_field(store, session_id, "plan_json", plan_json);
}

}  // namespace pathlyra::ai::diagnosis
