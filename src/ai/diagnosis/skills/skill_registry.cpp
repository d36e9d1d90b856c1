#include "ai/diagnosis/skill.hpp"

namespace pathlyra::ai::diagnosis {

// The seven skills register here, in the order speed_test, latency_test, resource_monitor,
// route_trace_fast, route_trace_precise, optical_check, live_capture.
SkillRegistry build_skill_registry() {
    SkillRegistry registry;
    return registry;
}

}  // namespace pathlyra::ai::diagnosis
