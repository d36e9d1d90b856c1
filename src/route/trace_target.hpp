#pragma once
// What neither the trace tool nor the probe is ever given as a target, and the texts that refuse it: one
// check for the fast trace, the route probe and the assistant's precise trace.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace pathlyra::route {

// A target that the tool could read as an option (either style) is never handed to it.
inline constexpr std::string_view kOptionLikeTargetText = "目标地址无效：不能以“-”或“/”开头";
// A host name is at most 253 characters; a longer target cannot be traced, and a huge one would fail the
// tool's start with a text that names where the program is installed.
inline constexpr std::size_t kMaxTargetBytes = 253;
inline constexpr std::string_view kTargetTooLongText = "目标地址无效：长度超过 253 字节";
// The tool would see a target with a NUL cut short at it, while the whole text were stored.
inline constexpr std::string_view kControlCharacterTargetText = "目标地址无效：不能含有控制字符";

// The targets the trace page starts from, settings of the deployment: the fast trace's is the web site of
// `routeTraceTargetHosts` ("百度"), the probe's `routeProbeDefaultTarget`. Empty where the setting names
// none.
struct DefaultRouteTargets {
    std::string fastTarget;
    std::string probeTarget;
};

constexpr auto json_record(std::type_identity<DefaultRouteTargets>) {
    using namespace pathlyra::json;
    return record<DefaultRouteTargets>("DefaultRouteTargets",
                                       field("fastTarget", &DefaultRouteTargets::fastTarget),
                                       field("probeTarget", &DefaultRouteTargets::probeTarget));
}

// The target, already trimmed, or the text that refuses it. An empty target passes: each caller has its
// own answer for none.
Status check_route_target(std::string_view target);

}  // namespace pathlyra::route
