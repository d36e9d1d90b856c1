/*
 * Holds the texts and properties of the network fixes and picks those that fit a diagnosis.
 * select_fix_actions builds the full catalogue, collects the action IDs that the given findings
 * map to, and removes the other rows. The rows are made anew on each call because one description
 * contains the configured resolvers; the finding table is built once and shared.
 */
#include "repair/fix_catalogue.hpp"

#include <algorithm>
#include <utility>

namespace pathlyra::repair {

namespace {

// The views do not own their text. They may point only at literals or constants that last as long
// as the program.
struct FindingMapping {
    std::string_view finding;
    std::vector<std::string_view> actions;
};

// An action named here must also have a row in the catalogue: select_fix_actions filters that
// catalogue, so an ID without a row would vanish without an error.
const std::vector<FindingMapping>& finding_table() {
    static const std::vector<FindingMapping> table = {
        {"unstable_link", {kRenewIpConfig, kResetWinsock}},
        {"route_instability", {kResetWinhttpProxy, kRenewIpConfig}},
        {"dns_resolution_risk", {kFlushDnsCache, kResetWinhttpProxy, kSwitchDnsToPublic}},
        {"latency_jitter_risk", {kFlushDnsCache, kResetWinhttpProxy, kSwitchDnsToPublic}},
        {"insufficient_bandwidth", {kResetWinhttpProxy, kSwitchDnsToPublic}},
        {"resource_cpu_bottleneck", {kLimitHighTrafficProcess}},
    };
    return table;
}

}  // namespace

// The rows are filled by position. Reordering members of FixAction could swap neighbouring texts
// or flags of the same type without the compiler objecting.
std::vector<FixAction> build_fix_action_catalogue(const std::optional<PublicResolvers>& resolvers) {
    const std::string primary = resolvers ? resolvers->primary : "未设置";
    const std::string secondary = resolvers ? resolvers->secondary : "未设置";
    return {
        {std::string(kFlushDnsCache),
         "刷新 DNS 缓存",
         "清空本地 DNS 解析缓存。",
         "low",
         false,
         false,
         "dns",
         {"当前设备存在可用网络连接。"},
         {"检查目标域名解析是否恢复正常。", "观察时延是否下降。"},
         "该操作为幂等刷新，无需显式回滚。"},
        {std::string(kResetWinhttpProxy),
         "重置 WinHTTP 代理",
         "清理可能导致异常绕行的 WinHTTP 代理策略。",
         "medium",
         false,
         true,
         "policy",
         {"建议先确认当前是否配置了 WinHTTP 代理。"},
         {"检查关键站点连通性。", "观察延迟与丢包变化。"},
         "如需恢复，请重新设置原 WinHTTP 代理配置。"},
        {std::string(kSwitchDnsToPublic),
         "切换到公共 DNS",
         "自动识别当前出网网卡并设置公共解析器（" + primary + " / " + secondary + "）。",
         "medium",
         true,
         true,
         "dns",
         {"需要可识别的活动网卡。", "建议记录当前 DNS 配置。"},
         {"检查解析成功率。", "复测时延与抖动。"},
         "如效果不佳，请恢复为原 DNS 列表。"},
        {std::string(kRenewIpConfig),
         "续租 IP 配置",
         "释放并重新获取 DHCP 租约。",
         "medium",
         true,
         true,
         "adapter",
         {"确认当前为 DHCP 场景而非静态 IP。"},
         {"检查 IP 是否重新获取。", "确认网关连通是否恢复。"},
         "静态 IP 场景下需手动恢复原网络配置。"},
        {std::string(kResetWinsock),
         "重置 Winsock",
         "重置 Winsock 目录，可能需要重启系统。",
         "high",
         true,
         true,
         "stack",
         {"确认高风险操作。", "预留重启窗口。"},
         {"重启后检查基础连通性。", "复测关键网络指标。"},
         "无法直接回滚，必要时需重启或使用系统还原。"},
        {std::string(kLimitHighTrafficProcess),
         "限制高占用进程",
         "自动结束当前最高占用且非系统关键的候选进程。",
         "high",
         false,
         true,
         "process",
         {"仅会选择非系统关键进程。", "建议先保存候选应用的未保存内容。"},
         {"观察 CPU/内存与网络指标是否回落。"},
         "如需恢复，请重新启动被结束的应用。"},
    };
}

void map_findings_to_actions(const std::vector<std::string>& finding_ids, std::set<std::string>& actions) {
    for (const std::string& finding : finding_ids) {
        auto found = std::ranges::find(finding_table(), std::string_view(finding), &FindingMapping::finding);
        if (found == finding_table().end()) continue;
        // The set drops repeats: dns_resolution_risk and insufficient_bandwidth together name five
        // actions but leave three, as the proxy reset and the DNS switch occur in both.
        for (std::string_view action : found->actions) actions.emplace(action);
    }
}

std::vector<FixAction> select_fix_actions(const std::optional<std::vector<std::string>>& finding_ids,
                                          const std::optional<PublicResolvers>& resolvers) {
    std::vector<FixAction> catalogue = build_fix_action_catalogue(resolvers);
    // No list and an empty list differ: without a list the whole catalogue is returned, while an
    // empty list, or one with unknown findings alone, maps to nothing and returns no rows.
    if (!finding_ids) return catalogue;
    std::set<std::string> actions;
    map_findings_to_actions(*finding_ids, actions);
    std::erase_if(catalogue, [&](const FixAction& row) { return !actions.contains(row.action_id); });
    return catalogue;
}

}  // namespace pathlyra::repair
