#pragma once
// The executing step: every task of the stored plan runs as one skill run, all at once, each announced
// and concluded through "ai-diagnosis-progress"; the outcomes are gathered by task type.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/diagnosis/diagnosis_records.hpp"
#include "ai/diagnosis/diagnosis_run.hpp"
#include "ai/diagnosis/skill.hpp"
#include "command/registry.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kNoPlanFoundText = "No plan found";
inline constexpr std::string_view kTaskJoinErrorPrefix = "Task join error: ";
// A task whose diagnosis stopped before its turn came.
inline constexpr std::string_view kSkillNotStartedText = "诊断已停止，这项检测没有开始。";

// One task: its "running" event, the skill's run, then "completed" or "failed". The outcome is the skill's
// result, or {"error": text} for a failure or an unknown type. A throw of the skill is not caught here.
std::pair<std::string, json::Json> run_plan_task(const SkillRegistry& registry, const SkillContext& context,
                                                 const std::string& type, json::Json params);

// The tasks that run, in plan order: of several tasks of one type only the last, whose outcome is the one
// the result keeps anyway, so a plan runs one task per type.
std::vector<std::size_t> tasks_to_run(const std::vector<records::PlanTask>& tasks);

// The body of ai_execute_diagnostics. The skills run on the claim's own pool; the claim is held until the
// last task has ended, also when the command answers before that (a replacement, a throw, the end of the
// login it runs under, which `app` tells).
Kinded<json::Json> execute_diagnostics(const command::Handle& app, store::DataStoreState& store,
                                       const std::string& session_id, const SkillRegistryFactory& make_skills,
                                       std::shared_ptr<DiagnosisClaim> claim);

}  // namespace pathlyra::ai::diagnosis
