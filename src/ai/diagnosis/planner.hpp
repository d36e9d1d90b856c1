#pragma once
// The planning step: the model reads the session's summary and the skill catalogue and answers which
// skills, if any, should measure before the analysis; the plan is stored in the session.
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/diagnosis/diagnosis_records.hpp"
#include "ai/diagnosis/skill.hpp"
#include "ai/prompts/planner_prompt.hpp"
#include "ai/service/ai_settings.hpp"
#include "ai/service/api_client.hpp"
#include "core/json/value.hpp"
#include "core/records/session_records.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kObservationOnlyText =
    "用户选择纯观测模式,跳过主动探测,直接基于历史数据分析。";
inline constexpr std::string_view kNoPlanText = "AI 未返回诊断计划";
inline constexpr std::string_view kBadPlanPrefix = "诊断计划格式异常: ";

// The body of ai_generate_plan: the plan, stored with its token count and the status "executing". A stop
// (the program ending) cuts the model's request short; `admission` is asked before the request and before
// the plan is stored, its failure the step's answer. The service's errors keep their kinds.
Kinded<records::DiagnosisPlan> generate_plan(store::DataStoreState& store, const AiSettings& settings,
                                             const std::string& session_id,
                                             const SkillRegistryFactory& make_skills,
                                             const ClientLimits& limits, std::stop_token stop = {},
                                             RequestAdmission admission = {});

// The body of ai_update_plan: the text stored as it is; the executor reads it.
Status update_plan(store::DataStoreState& store, const std::string& session_id, const std::string& plan_json);

// The stored session without its messages, or the store's error.
Result<records::AiSession> load_session(store::DataStoreState& store, const std::string& session_id);

}  // namespace pathlyra::ai::diagnosis
