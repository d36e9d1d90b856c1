/*
 * Builds the diagnosis skills under their names, giving the two route skills the default targets
 * that their descriptions mention. All overloads end in the one that takes the targets directly;
 * the others only differ in where the targets come from, either the registered states or empty
 * values.
 */
#include "ai/diagnosis/skill.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "route/route_probe.hpp"

namespace pathlyra::ai::diagnosis {

SkillRegistry build_skill_registry(const route::DefaultTraceTargets& trace_hosts, std::string probe_target) {
    SkillRegistry registry;
    register_by_name(registry, make_speed_test_skill());
    register_by_name(registry, make_latency_test_skill());
    register_by_name(registry, make_resource_monitor_skill());
    register_by_name(registry, make_route_trace_fast_skill(trace_hosts));
    register_by_name(registry, make_route_trace_precise_skill(std::move(probe_target)));
    register_by_name(registry, make_optical_check_skill());
    register_by_name(registry, make_live_capture_skill());
    return registry;
}

SkillRegistry build_skill_registry(const command::StateRegistry& states) {
    route::DefaultTraceTargets trace_hosts;
    // A state that is not registered is no error here: its targets stay empty and the skills are
    // still built. The targets are copied out, so the registry built below does not depend on the
    // looked-up state.
    if (auto trace = states.find<route::RouteTraceEnvironment>()) trace_hosts = trace->default_targets;
    std::string probe_target;
    if (auto probe = states.find<route::RouteProbeEnvironment>()) probe_target = probe->default_target;
    return build_skill_registry(trace_hosts, std::move(probe_target));
}

// Without the registered states the route skills' descriptions name no default target: for tests only.
SkillRegistry build_skill_registry() {
    return build_skill_registry(route::DefaultTraceTargets{}, std::string());
}

}  // namespace pathlyra::ai::diagnosis
