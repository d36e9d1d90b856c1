/*
 * Builds the text that tells the model which skills exist, and turns a skill's step count into
 * progress events on the app's event bus. describe_skills_for_planner sorts the registry's skills
 * and joins the lines that format_skill_line makes; emit_skill_progress fills in a running event
 * and hands it to emit_progress, which sends it.
 */
#include "ai/diagnosis/skill.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/run_slot.hpp"

namespace pathlyra::ai::diagnosis {

bool SkillContext::wait_for(std::chrono::nanoseconds duration) const {
    return pathlyra::wait_for(stop, duration);
}

std::string format_skill_line(const Skill& skill) {
    return "- " + skill.name() + ": " + skill.description() + "(耗时约 " +
           std::to_string(skill.estimated_seconds()) + " 秒)";
}

// The sorted list holds raw pointers to skills the registry still owns, so the registry must not
// change until the text is built. An empty registry gives an empty string.
std::string describe_skills_for_planner(const SkillRegistry& registry) {
    std::vector<const Skill*> skills;
    skills.reserve(registry.size());
    for (const auto& [name, skill] : registry) skills.push_back(skill.get());
    std::ranges::stable_sort(skills, {}, [](const Skill* skill) { return skill->name(); });
    std::string catalogue;
    for (const Skill* skill : skills) {
        if (!catalogue.empty()) catalogue += '\n';
        catalogue += format_skill_line(*skill);
    }
    return catalogue;
}

std::uint8_t skill_progress_pct(std::uint64_t index, std::uint64_t count) {
    if (count == 0) return 0;
    // The division first, in double precision, as the figures shown to the staff member were always made.
    double pct = (static_cast<double>(index) + 1.0) / static_cast<double>(count) * 90.0;
    // The clamp keeps the cast defined when index runs past count: index 5 of 2 gives 6 / 2 × 90 =
    // 270, held at 255.
    return static_cast<std::uint8_t>(std::clamp(std::trunc(pct), 0.0, 255.0));
}

void emit_progress(EventBus& events, const DiagnosisProgress& progress) {
    (void)events.emit(kDiagnosisProgressEvent, progress);  // a lost progress event is not the run's failure
}

void emit_skill_progress(const SkillContext& context, std::string_view task_type, std::uint8_t pct) {
    DiagnosisProgress progress;
    progress.sessionId = context.session_id;
    progress.taskType = std::string(task_type);
    progress.status = "running";
    progress.progressPct = pct;
    emit_progress(context.app.events(), progress);
}

}  // namespace pathlyra::ai::diagnosis
