#pragma once
#include "ai/diagnosis/skill.hpp"
#include "ai/service/api_client.hpp"
#include "command/registry.hpp"

namespace pathlyra::ai::diagnosis {

// The diagnosis commands (ai_generate_plan, ai_update_plan, ai_execute_diagnostics, ai_analyze), the
// event "ai-diagnosis-progress" and the one-run-at-a-time state; `make_skills` builds each run's skills.
void install_diagnosis(command::Registry& registry, const ClientLimits& limits,
                       SkillRegistryFactory make_skills = build_skill_registry);

}  // namespace pathlyra::ai::diagnosis
