#include <array>

#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "host/host_contexts.hpp"
#include "host/host_environment.hpp"
#include "host/optical_query.hpp"
#include "host/public_ip.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kDescription =
    "光网质态诊断(Norvale接口,查询光功率、衰减、上下行速率)。需要公网 IP,会自动从 pc_info 获取;也可显式传 "
    "public_ip 参数。结果自动入库,后续可被 query_optical_history 读取历史趋势";

constexpr std::array<const char*, 3> kReceivedPowerKeys{"opticalPowerRx", "rxPower", "opticalPowerDown"};
constexpr std::array<const char*, 3> kTransmittedPowerKeys{"opticalPowerTx", "txPower", "opticalPowerUp"};
// The search goes no deeper than this into nested objects; a reply nested deeper has no power to show.
constexpr int kPowerSearchDepth = 32;

// The first of `keys` that holds a JSON number; else the members' values in byte order of their keys,
// depth first. Only objects are searched.
std::optional<double> find_power(const json::Json& value, const std::array<const char*, 3>& keys,
                                 int depth = 0) {
    if (!value.is_object() || depth > kPowerSearchDepth) return std::nullopt;
    for (const char* key : keys) {
        auto found = value.find(key);
        if (found != value.end() && found->is_number()) return found->get<double>();
    }
    for (const auto& [key, member] : value.items())  // the object's keys are kept in byte order
        if (auto hit = find_power(member, keys, depth + 1)) return hit;
    return std::nullopt;
}

std::string preview_of(const std::string& ip, const json::Json& data) {
    auto rx = find_power(data, kReceivedPowerKeys);
    if (!rx) return "光网质态查询完成 (" + ip + ")";
    std::string preview = ip + std::string(kPreviewSeparator) + "收 " + text::fixed_decimals(*rx, 1) + "dBm";
    if (auto tx = find_power(data, kTransmittedPowerKeys))
        preview += " 发 " + text::fixed_decimals(*tx, 1) + "dBm";
    return preview;
}

Result<json::Json> perform_optical_skill(const SkillContext& context, const OpticalSkillParams& params) {
    auto optical = host::optical_query_context(context.app);
    if (!optical) return fail(optical.error());
    std::string public_ip;
    if (params.public_ip) {
        public_ip = *params.public_ip;
    } else {
        auto host = context.app.states().require<host::HostEnvironment>();
        if (!host) return fail(host.error());
        public_ip = host::lookup_public_ip((*host)->settings.public_ip_services);
        if (public_ip == "N/A" || public_ip.empty()) return fail(std::string(kOpticalNoPublicIpText));
    }
    // The page's query: the same requests, checks and stored rows, in the skill's own words.
    auto data = host::get_optical_quality_result(optical->store, optical->settings, public_ip, params.port,
                                                 host::OpticalQueryFor::diagnosis_skill);
    if (!data) return fail(data.error());
    std::string preview = preview_of(public_ip, *data);
    return skill_result(std::move(*data), std::move(preview));
}

Result<json::Json> run_optical_skill(const SkillContext& context, const json::Json& params) {
    return perform_optical_skill(context, read_optical_skill_params(params));
}

}  // namespace

OpticalSkillParams read_optical_skill_params(const json::Json& params) {
    return {args::trimmed_text(params, "public_ip"), args::trimmed_text(params, "port")};
}

std::unique_ptr<Skill> make_optical_check_skill() {
    return make_skill(
        {"optical_check", std::string(kDescription), json::Json::object(), 8, &run_optical_skill});
}

}  // namespace pathlyra::ai::diagnosis
