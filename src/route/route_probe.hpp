#pragma once
// The route probe run: the destination resolved, the sniffer started, one flow per source port, the paths
// scored, "route_probe" events for the interface and the result stored. A newer start supersedes a run and
// a stop ends it; a superseded or stopped run ends silently.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/event_bus.hpp"
#include "core/records/route_probe_settings.hpp"
#include "core/result.hpp"
#include "route/icmp_sniffer.hpp"
#include "route/route_states.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra {
class TaskPool;
}

namespace pathlyra::route {

inline constexpr std::string_view kProbeResolveFailedText = "目标地址解析失败: ";
inline constexpr std::string_view kNoIpv4Text = "未找到 {} 的 IPv4 地址";
inline constexpr std::string_view kSnifferFailedText = "ICMP 嗅探器启动失败（请确认 Npcap 已安装）: ";
// A run that ended on a fault of its own, followed by the fault's text.
inline constexpr std::string_view kProbeFaultText = "路由探测异常结束: ";
inline constexpr std::uint16_t kDefaultProbePort = 63879;
// The deployment's target for a start that names none while the stored settings name none either.
inline constexpr std::string_view kDefaultProbeTargetSetting = "routeProbeDefaultTarget";
// Followed by the setting's name, when no target is named anywhere.
inline constexpr std::string_view kNoProbeTargetText =
    "未指定探测目标：请输入目标地址，或在 pathlyra.json 中设置 ";

struct RouteProbeEnvironment {
    SnifferEnvironment sniffer;
    // The system's resolver (host with port 0); the failure is its own text.
    std::function<Result<std::vector<IpAddress>>(const std::string& host)> resolve;
    // Distinct source ports for a count; tests choose their own.
    std::function<std::vector<std::uint16_t>(std::size_t count)> pick_ports;
    const Clock* clock = &system_clock();
    std::string default_target;  // probed when neither the start nor the settings name a target
};

struct RouteProbeContext {
    EventBus& events;
    store::DataStoreState& store;
    RouteProbeState& state;
    TaskPool& tasks;
    std::shared_ptr<const RouteProbeEnvironment> environment;
};

// How a launched run ended: stored and announced "done", failed with the text it announced (or would have,
// had it still been current), or stopped by a stop or a newer start.
struct ProbeRunEnd {
    enum class Kind { done, failed, stopped };
    Kind kind = Kind::stopped;
    std::string message;  // failed only
};

// Begins a run (the one before it stops) and starts it on `context.tasks`; returns at once. Whoever must
// know how the run ended waits on the answer; the page does not. A target the trace would refuse is
// refused the same way, before the run begins: the running one goes on, nothing is sent or stored.
Result<std::shared_future<ProbeRunEnd>> launch_route_probe(const RouteProbeContext& context,
                                                           const std::optional<std::string>& target,
                                                           std::optional<std::uint16_t> dest_port);
// Stops the current run, if any; does not wait for it.
void cancel_route_probe(RouteProbeState& state);

// Per-hop wait: max(fastTimeoutMs, 500) + (probesPerHop - 1) × 80 ms.
std::chrono::milliseconds probe_hop_wait(const RouteProbeSettings& settings);

}  // namespace pathlyra::route
