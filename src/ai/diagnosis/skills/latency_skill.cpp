/*
 * Runs a latency test over several sites for a diagnosis and packs the results as a skill answer.
 * The model's parameters first become a LatencySkillParams with defaults filled in; then the site
 * list is settled, from those parameters or from the deployment's defaults for the scene, and the
 * test runs before the function returns. The first step that fails ends the run with its error
 * text.
 */
#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "core/json/json.hpp"
#include "latency/default_sites.hpp"
#include "latency/latency_context.hpp"
#include "latency/latency_run.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kDescription =
    "网络延迟测试(多站点 RTT、抖动、丢包率)。普通场景默认测试:百度、淘宝、京东、腾讯;直播场景默认测试:虎牙、"
    "斗鱼、B站直播、抖音直播。可选参数:sites(自定义站点列表)、request_count(每站点请求数,默认30)、timeout_"
    "secs(默认5)";

constexpr args::CountBounds kRequestCount{1, 100};
constexpr args::CountBounds kTimeoutSecs{1, 10};

// The deployment's default sites of the scene; only the exact text "live" is the live scene.
Result<std::vector<records::LatencySite>> default_sites(const SkillContext& context) {
    auto defaults = context.app.states().require<latency::DefaultLatencySites>();
    if (!defaults) return fail(defaults.error());
    const auto& list = context.scene == "live" ? (*defaults)->live : (*defaults)->normal;
    std::vector<records::LatencySite> sites;
    for (const auto& site : list) sites.push_back({site.name, site.url});
    return sites;
}

Result<json::Json> perform_latency_skill(const SkillContext& context, const LatencySkillParams& params) {
    std::vector<records::LatencySite> sites;
    if (params.sites) {
        sites = *params.sites;
    } else {
        auto defaults = default_sites(context);
        if (!defaults) return fail(defaults.error());
        sites = std::move(*defaults);
    }
    // A list from the parameters is non-empty by the time it gets here, so this catches a
    // deployment whose default list for the scene is empty.
    if (sites.empty()) return fail(std::string(kNoDefaultLatencySitesText));
    // The names are copied now because sites is moved into the test's request below, while the
    // preview and tested_sites still need them afterwards.
    std::vector<std::string> names;
    for (const auto& site : sites) names.push_back(site.name);

    auto latency = latency::latency_test_context(context.app);
    if (!latency) return fail(latency.error());
    // A named local, so that it lives from before the test starts until the function returns; a
    // temporary would be gone before the test began.
    StopAlong stop_along(context, latency->state.runs);
    auto results = latency::perform_latency_test(
        *latency, {std::move(sites), params.request_count, params.timeout_secs, context.scene});
    if (!results) return fail(results.error());

    json::Json data = json::Json::array();
    for (const auto& result : *results) data.push_back(json::to_value(result));
    // The count comes from the results and the names from the requested sites: two results for 百度
    // and 淘宝 read "2 个站点完成(百度、淘宝)".
    std::string preview = std::to_string(results->size()) + " 个站点完成(" + join_texts(names, "、") + ")";
    json::Json answer = skill_result(std::move(data), std::move(preview));
    answer["tested_sites"] = json::Json(names);
    return answer;
}

Result<json::Json> run_latency_skill(const SkillContext& context, const json::Json& params) {
    return perform_latency_skill(context, read_latency_skill_params(params));
}

}  // namespace

// Leaves sites unset for a missing, non-array, unreadable or empty list, which makes
// perform_latency_skill take the defaults. When set, it holds between 1 and kLatencySkillMaxSites
// entries, the first ones of a longer list.
LatencySkillParams read_latency_skill_params(const json::Json& params) {
    LatencySkillParams read;
    if (params.is_object()) {
        auto found = params.find("sites");
        // The list as the latency page's command reads it; one element that does not read drops it all.
        if (found != params.end() && found->is_array()) {
            auto sites = json::from_value<std::vector<records::LatencySite>>(*found);
            if (sites && !sites->empty()) {
                if (sites->size() > kLatencySkillMaxSites) sites->resize(kLatencySkillMaxSites);
                read.sites = std::move(*sites);
            }
        }
    }
    read.request_count =
        static_cast<std::uint32_t>(args::bounded_count(params, "request_count", 30, kRequestCount));
    read.timeout_secs = args::bounded_count(params, "timeout_secs", 5, kTimeoutSecs);
    return read;
}

std::unique_ptr<Skill> make_latency_test_skill() {
    return make_skill({"latency_test",
                       std::string(kDescription),
                       {{"request_count", 30}, {"timeout_secs", 5}},
                       40,
                       &run_latency_skill});
}

}  // namespace pathlyra::ai::diagnosis
