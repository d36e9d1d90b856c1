#pragma once
// The fast route trace: the trace tool run as a child in a process group of its own, its console lines read
// as they come, one "route_trace" event per hop line and one at the end, and the finished trace stored.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/clock.hpp"
#include "core/event_bus.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/child_process.hpp"
#include "route/route_states.hpp"
#include "route/trace_output.hpp"
#include "route/trace_target.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::route {

inline constexpr std::string_view kRouteTraceEvent = "route_trace";
inline constexpr std::string_view kTracertProgramName = "pathlyra-tracert";

inline constexpr std::string_view kEmptyTargetText = "目标地址不能为空";
inline constexpr std::string_view kTraceCancelledText = "已取消";
inline constexpr std::string_view kSpawnFailedText = "启动路由追踪失败: ";
inline constexpr std::string_view kReadFailedText = "读取路由追踪输出失败: ";
inline constexpr std::string_view kRunFailedText = "路由追踪执行失败: ";
inline constexpr std::string_view kResolveFailedText = "目标地址解析失败: ";
inline constexpr std::string_view kTraceFailedText = "路由追踪失败，请检查目标地址或网络状态";
// The trace tool's exit code when it may send no ICMP; the line it then writes on its error output says
// what to run, and follows this text.
inline constexpr int kTracertNoIcmpRightExitCode = 3;
inline constexpr std::string_view kNoIcmpRightText = "路由追踪工具缺少发送 ICMP 的权限：";

// Payload of "route_trace": phase "hop" per hop line, "done" once at the end of a current run.
struct RouteTraceEvent {
    std::string phase{};
    std::uint32_t hop = 0;
    std::string address{};
    std::vector<double> rtt_samples_ms{};
    double avg_ms = 0;
    std::uint8_t timeout_count = 0;
    std::string status{};
    bool reached = false;
    std::uint32_t total_hops = 0;
    std::string target{};
    std::string raw_line{};
    // With "done": why the history could not keep the trace; left out of the payload otherwise.
    std::optional<std::string> not_saved{};
};

constexpr auto json_record(std::type_identity<RouteTraceEvent>) {
    using namespace pathlyra::json;
    using E = RouteTraceEvent;
    return record<E>(
        "RouteTraceEvent", field("phase", &E::phase), field("hop", &E::hop), field("address", &E::address),
        field("rtt_samples_ms", &E::rtt_samples_ms), field("avg_ms", &E::avg_ms),
        field("timeout_count", &E::timeout_count), field("status", &E::status), field("reached", &E::reached),
        field("total_hops", &E::total_hops), field("target", &E::target), field("raw_line", &E::raw_line),
        field("not_saved", &E::not_saved).omitted_when_absent());
}

// The hosts that the diagnosis pipeline's fast trace takes when its plan names no target: settings of the
// deployment under `routeTraceTargetHosts`, an object from "DNS", "百度", "虎牙直播CDN" and "B站直播CDN" to a
// host. A target without one is left out.
inline constexpr std::string_view kTraceTargetHostsSetting = "routeTraceTargetHosts";
struct DefaultTraceTargets {
    std::string resolver;      // a public DNS resolver's address ("DNS")
    std::string search_site;   // "百度"
    std::string huya_cdn;      // "虎牙直播CDN"
    std::string bilibili_cdn;  // "B站直播CDN"
};
// Each host trimmed; a missing or non-text one is empty.
DefaultTraceTargets default_trace_targets_from_setting(const json::Json* value);

// What a trace takes from its surroundings: registered once at start-up, for the command and the AI layer.
struct RouteTraceEnvironment {
    std::string tool = std::string(kTracertProgramName);  // path of the trace tool
    const Clock* clock = &system_clock();
    DefaultTraceTargets default_targets{};
};

struct RouteTraceContext {
    EventBus& events;
    store::DataStoreState& store;
    RouteTraceState& state;
    std::string tool = std::string(kTracertProgramName);  // path of the trace tool
    const Clock* clock = &system_clock();
    // The caller's own end (an AI tool's time limit): it ends the run as a stop does.
    std::stop_token stop{};
};

struct RouteTraceRequest {
    std::string target;
    std::uint32_t max_hops = 30;   // 0 counts as 1
    std::uint64_t timeout_ms = 0;  // at least 200
    std::optional<std::string> scene;
};

// The tool with "-d -h N -w ms -- target"; its time limit covers every probe the tool may send.
platform::ChildCommand build_tracert_command(const std::string& tool, std::string_view target,
                                             std::uint32_t max_hops, std::uint64_t timeout_ms);

// The hops in the order their lines came, rounded to two decimals, or the run's error text.
Result<std::vector<TraceHop>> perform_route_trace(RouteTraceContext& context,
                                                  const RouteTraceRequest& request);

}  // namespace pathlyra::route
