#pragma once
// The planner's texts for the model: its system message (role, scene, probing policy, the session's
// summary, the skill catalogue, the rules of a plan and of its wording) and the request for the plan.
#include <string>
#include <string_view>

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kPlanRequestText = "请生成诊断计划";

// The scene lines the planner and the analyzer share; only the exact scene "live" takes the live one.
std::string_view scene_text(std::string_view scene);

std::string build_planner_prompt(std::string_view summary_json, std::string_view catalogue,
                                 std::string_view scene, std::string_view probe_policy);

}  // namespace pathlyra::ai::diagnosis
