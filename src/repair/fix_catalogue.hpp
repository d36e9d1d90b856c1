#pragma once
// The fixed catalogue of network fix actions, and which of them may help with a diagnosis finding.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repair/repair_records.hpp"

namespace pathlyra::repair {

using records::FixAction;

inline constexpr std::string_view kFlushDnsCache = "flush_dns_cache";
inline constexpr std::string_view kResetWinhttpProxy = "reset_winhttp_proxy";
inline constexpr std::string_view kSwitchDnsToPublic = "switch_dns_to_public";
inline constexpr std::string_view kRenewIpConfig = "renew_ip_config";
inline constexpr std::string_view kResetWinsock = "reset_winsock";
inline constexpr std::string_view kLimitHighTrafficProcess = "limit_high_traffic_process";

// The two public resolvers the DNS switch sets, a setting of the deployment.
inline constexpr std::string_view kPublicDnsSetting = "publicDnsResolvers";
struct PublicResolvers {
    std::string primary;
    std::string secondary;
};

// The six actions in their fixed order; the DNS switch's description names the resolvers (or says that
// they are not set).
std::vector<FixAction> build_fix_action_catalogue(const std::optional<PublicResolvers>& resolvers);

// Adds the actions each known finding maps to; unknown findings add nothing.
void map_findings_to_actions(const std::vector<std::string>& finding_ids, std::set<std::string>& actions);

// The whole catalogue when no findings are given; else the actions they map to, in catalogue order.
std::vector<FixAction> select_fix_actions(const std::optional<std::vector<std::string>>& finding_ids,
                                          const std::optional<PublicResolvers>& resolvers);

}  // namespace pathlyra::repair
