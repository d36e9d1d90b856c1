#pragma once
// The seven skills of the diagnosis pipeline. Each reads its parameters into a record first (defaults for
// what is missing or unusable, every number held within bounds), then runs the page's own measurement
// through the registered states and answers {"data", "preview"}.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/diagnosis/skill.hpp"
#include "ai/tools/call_args.hpp"
#include "core/records/latency_records.hpp"
#include "route/route_trace.hpp"

namespace pathlyra::ai::diagnosis {

std::unique_ptr<Skill> make_speed_test_skill();
std::unique_ptr<Skill> make_latency_test_skill();
std::unique_ptr<Skill> make_resource_monitor_skill();
// The two route skills name the deployment's default targets in their descriptions.
std::unique_ptr<Skill> make_route_trace_fast_skill(const route::DefaultTraceTargets& hosts);
std::unique_ptr<Skill> make_route_trace_precise_skill(std::string default_target);
std::unique_ptr<Skill> make_optical_check_skill();
std::unique_ptr<Skill> make_live_capture_skill();

// The seven skills, the route skills' descriptions naming these default targets.
SkillRegistry build_skill_registry(const route::DefaultTraceTargets& trace_hosts, std::string probe_target);
// The same with the default targets registered in `states` (empty where none is registered).
SkillRegistry build_skill_registry(const command::StateRegistry& states);

// ---- speed_test ----

struct SpeedSkillParams {
    std::optional<std::string> download_url;
    std::optional<std::string> upload_url;
};
SpeedSkillParams read_speed_skill_params(const json::Json& params);

// ---- latency_test ----

// More sites than this are not pinged: the list is cut, as the assistant's tool cuts it.
inline constexpr std::size_t kLatencySkillMaxSites = args::kMaxLatencySites;

struct LatencySkillParams {
    std::optional<std::vector<records::LatencySite>> sites;  // none: the scene's default sites
    std::uint32_t request_count = 30;                        // 1 to 100
    std::uint64_t timeout_secs = 5;                          // 1 to 10
};
LatencySkillParams read_latency_skill_params(const json::Json& params);

inline constexpr std::string_view kNoDefaultLatencySitesText =
    "没有可测试的默认站点：请在 pathlyra.json 的 latencySiteHosts 中为本场景的站点设置地址，或在计划中给出 "
    "sites";

// ---- resource_monitor ----

struct ResourceSkillParams {
    std::uint64_t sample_count = 15;      // 0 to 60
    std::uint64_t interval_secs = 5;      // 0 to 30
    std::uint64_t cpu_top_count = 10;     // 0 to 50
    std::uint64_t memory_top_count = 10;  // 0 to 50
};
ResourceSkillParams read_resource_skill_params(const json::Json& params);

// ---- route_trace_fast ----

struct FastTraceSkillParams {
    std::optional<std::string> target;  // as given; none: the scene's default targets
    std::uint32_t max_hops = 30;        // 1 to 255
    std::uint64_t timeout_ms = 3000;    // 100 to 10,000
};
FastTraceSkillParams read_fast_trace_skill_params(const json::Json& params);

inline constexpr std::string_view kNoDefaultTraceTargetsText =
    "没有可追踪的默认目标：请在 pathlyra.json 的 routeTraceTargetHosts 中设置，或在计划中给出 target";

// ---- route_trace_precise ----

inline constexpr std::string_view kPreciseTraceTimeoutText = "精准追踪超时(120s)未完成";
inline constexpr std::string_view kPreciseTraceNoRowText = "精准追踪完成但未能从 DB 读到结果";
inline constexpr std::string_view kPreciseTraceStoppedText =
    "精准追踪已中止：路由探测被停止，或被新开始的探测取代";
inline constexpr std::string_view kDbJoinErrorPrefix = "DB join error: ";

struct PreciseTraceSkillParams {
    std::optional<std::string> target;  // trimmed, never blank; none: the probe's default target
};
PreciseTraceSkillParams read_precise_trace_skill_params(const json::Json& params);

// ---- optical_check ----

inline constexpr std::string_view kOpticalNoPublicIpText = "无法获取公网 IP,光网诊断需要公网 IP";

struct OpticalSkillParams {
    std::optional<std::string> public_ip;  // trimmed, never blank; none: looked up
    std::optional<std::string> port;       // trimmed, never blank
};
OpticalSkillParams read_optical_skill_params(const json::Json& params);

// ---- live_capture ----

inline constexpr std::string_view kLiveCaptureEmptyNote = "区间内无直播抓包数据,用户当前未在采集";

struct LiveCaptureSkillParams {
    std::int64_t window_secs = 60;  // 1 to 3600
};
LiveCaptureSkillParams read_live_capture_skill_params(const json::Json& params);

}  // namespace pathlyra::ai::diagnosis
