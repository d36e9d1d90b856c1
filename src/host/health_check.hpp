#pragma once
// The home page's health score out of 100: latency of a few sites (60), the active connection (10) and the
// PC's load (30), measured at the same time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "host/active_network.hpp"
#include "host/host_records.hpp"
#include "host/host_settings.hpp"

namespace pathlyra::host {

struct HealthCheckResult {
    std::uint32_t totalScore = 0;
    std::uint32_t networkScore = 0;
    std::uint32_t qualityScore = 0;
    std::uint32_t resourceScore = 0;
    std::string networkDetail;
    std::optional<std::uint64_t> latencyMs;
    std::string latencyDetail;
    float cpuPct = 0;
    float memoryPct = 0;
    std::string resourceDetail;
    bool operator==(const HealthCheckResult&) const = default;
};

constexpr auto json_record(std::type_identity<HealthCheckResult>) {
    using namespace pathlyra::json;
    using R = HealthCheckResult;
    return record<R>("HealthCheckResult", field("totalScore", &R::totalScore),
                     field("networkScore", &R::networkScore), field("qualityScore", &R::qualityScore),
                     field("resourceScore", &R::resourceScore), field("networkDetail", &R::networkDetail),
                     field("latencyMs", &R::latencyMs), field("latencyDetail", &R::latencyDetail),
                     field("cpuPct", &R::cpuPct), field("memoryPct", &R::memoryPct),
                     field("resourceDetail", &R::resourceDetail));
}

struct SiteProbe {
    bool reachable = false;
    std::uint64_t latency_ms = 0;  // until the answer's head arrived
};

struct PartScore {
    std::uint32_t score = 0;
    std::string detail;
};

// The site as given when it begins with "http://" or "https://", else "http://" before it.
std::string health_check_url(std::string_view site);

PartScore score_network(const records::ActiveNetworkInfo& network);

struct QualityScore {
    std::uint32_t score = 0;
    std::optional<std::uint64_t> mean_ms;
    std::string detail;
};
QualityScore score_quality(const std::vector<SiteProbe>& probes);

// CPU and memory points from the load in percent; the detail rounds each half to even.
PartScore score_resources(float cpu_pct, float memory_pct);

struct HealthCheckOptions {
    std::string default_site;  // when no site is given
    std::chrono::milliseconds request_limit{5000};
    std::chrono::milliseconds load_interval{200};
    NetworkProbeOptions network{};  // its root is also where the load is read
};

// Followed by the setting's name: no site was given and the deployment names none, so nothing can be
// measured (scoring that as an unreachable line would blame the customer's line).
inline constexpr std::string_view kNoHealthCheckSiteText =
    "没有可检测的站点：请在时延检测设置中启用站点，或在 pathlyra.json 中设置 ";

Result<HealthCheckResult> run_health_check(std::vector<std::string> sites, const HealthCheckOptions& options);

}  // namespace pathlyra::host
