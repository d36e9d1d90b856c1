/*
 * Offers one bandwidth measurement as a diagnosis skill. The parameters become a record of
 * optional addresses, the registered states supply the measurement's context, and the result goes
 * back as data with a one-line preview.
 */
#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "speed/speed_context.hpp"
#include "speed/speed_run.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kDescription =
    "网络速度测试(单次测试上行/下行带宽)。注意:速度测试是瞬时值,容易被 CDN "
    "缓存/突发流量影响。可选参数:download_url、upload_url(覆盖 Settings 中配置的默认地址)";

Result<json::Json> perform_speed_skill(const SkillContext& context, const SpeedSkillParams& params) {
    auto speed = speed::speed_test_context(context.app);
    if (!speed) return fail(speed.error());
    // This must stand before the measurement, which holds the function until it ends; a stop
    // requested already fires the callback at once. Being declared after the context, it is
    // destroyed first, so the callback never outlives its reference to the run slot.
    StopAlong stop_along(context, speed->state.runs);
    auto result = speed::perform_speed_test(*speed, {params.download_url, params.upload_url, context.scene});
    if (!result) return fail(result.error());
    // Only the preview is rounded, to one decimal: 93.27 reads as 93.3.
    std::string preview = "下行 " + text::fixed_decimals(result->download_mbps, 1) + " Mbps, 上行 " +
                          text::fixed_decimals(result->upload_mbps, 1) + " Mbps";
    return skill_result(speed::speed_test_result_to_value(*result), std::move(preview));
}

Result<json::Json> run_speed_skill(const SkillContext& context, const json::Json& params) {
    return perform_speed_skill(context, read_speed_skill_params(params));
}

}  // namespace

SpeedSkillParams read_speed_skill_params(const json::Json& params) {
    return {args::text(params, "download_url"), args::text(params, "upload_url")};
}

std::unique_ptr<Skill> make_speed_test_skill() {
    return make_skill({"speed_test", std::string(kDescription), json::Json::object(), 35, &run_speed_skill});
}

}  // namespace pathlyra::ai::diagnosis
