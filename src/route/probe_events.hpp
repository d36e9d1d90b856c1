#pragma once
// The payloads of "route_probe", one record per phase, each with its phase as the one name it may take.
// They go out through the value path, so every object's keys, nested ones too, stand in ascending order;
// the fields are declared in that order as well.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "route/path_evaluation.hpp"
#include "route/probe_flow.hpp"

namespace pathlyra::route {

enum class TopologyPhase { topology };
enum class EvaluationPhase { evaluation };
enum class DonePhase { done };
enum class ErrorPhase { error };

constexpr auto json_enum(std::type_identity<TopologyPhase>) {
    return json::enumeration<TopologyPhase>("TopologyPhase", {{TopologyPhase::topology, "topology"}});
}
constexpr auto json_enum(std::type_identity<EvaluationPhase>) {
    return json::enumeration<EvaluationPhase>("EvaluationPhase",
                                              {{EvaluationPhase::evaluation, "evaluation"}});
}
constexpr auto json_enum(std::type_identity<DonePhase>) {
    return json::enumeration<DonePhase>("DonePhase", {{DonePhase::done, "done"}});
}
constexpr auto json_enum(std::type_identity<ErrorPhase>) {
    return json::enumeration<ErrorPhase>("ErrorPhase", {{ErrorPhase::error, "error"}});
}

// One TTL of one flow; `error` only on the one event of a flow whose port could not be bound.
struct RouteProbeTopologyEvent {
    std::optional<std::string> error;
    std::uint32_t hop = 0;
    std::string ip;
    double lossPct = 0;
    std::string pathId;
    TopologyPhase phase = TopologyPhase::topology;
    double rttMs = 0;
    std::uint16_t srcPort = 0;
    std::string status;
};

constexpr auto json_record(std::type_identity<RouteProbeTopologyEvent>) {
    using namespace pathlyra::json;
    using E = RouteProbeTopologyEvent;
    return record<E>("RouteProbeTopologyEvent", field("error", &E::error).omitted_when_absent(),
                     field("hop", &E::hop), field("ip", &E::ip), field("lossPct", &E::lossPct),
                     field("pathId", &E::pathId), field("phase", &E::phase), field("rttMs", &E::rttMs),
                     field("srcPort", &E::srcPort), field("status", &E::status));
}

struct RouteProbeEvaluationEvent {
    std::vector<ProbeAnomaly> anomalyNodes;
    std::vector<ProbePathSummary> paths;
    EvaluationPhase phase = EvaluationPhase::evaluation;
    std::uint64_t uniquePathCount = 0;
};

constexpr auto json_record(std::type_identity<RouteProbeEvaluationEvent>) {
    using namespace pathlyra::json;
    using E = RouteProbeEvaluationEvent;
    return record<E>("RouteProbeEvaluationEvent", field("anomalyNodes", &E::anomalyNodes),
                     field("paths", &E::paths), field("phase", &E::phase),
                     field("uniquePathCount", &E::uniquePathCount));
}

struct RouteProbeDoneEvent {
    DonePhase phase = DonePhase::done;
    bool reached = false;
    std::uint64_t totalPaths = 0;
    std::uint64_t uniquePaths = 0;
    // Why the history could not keep the probe; left out of the payload when it did.
    std::optional<std::string> notSaved;
};

constexpr auto json_record(std::type_identity<RouteProbeDoneEvent>) {
    using namespace pathlyra::json;
    using E = RouteProbeDoneEvent;
    return record<E>("RouteProbeDoneEvent", field("phase", &E::phase), field("reached", &E::reached),
                     field("totalPaths", &E::totalPaths), field("uniquePaths", &E::uniquePaths),
                     field("notSaved", &E::notSaved).omitted_when_absent());
}

struct RouteProbeErrorEvent {
    std::string message;
    ErrorPhase phase = ErrorPhase::error;
};

constexpr auto json_record(std::type_identity<RouteProbeErrorEvent>) {
    using namespace pathlyra::json;
    using E = RouteProbeErrorEvent;
    return record<E>("RouteProbeErrorEvent", field("message", &E::message), field("phase", &E::phase));
}

using RouteProbeEvent = std::variant<RouteProbeTopologyEvent, RouteProbeEvaluationEvent, RouteProbeDoneEvent,
                                     RouteProbeErrorEvent>;

// A failed delivery is not the run's concern.
template <class Event>
void emit_route_probe(EventBus& events, const Event& event) {
    static_assert(std::is_constructible_v<RouteProbeEvent, Event>, "not a route_probe payload");
    (void)events.emit(kRouteProbeEvent, json::to_value(event));
}

}  // namespace pathlyra::route
