#pragma once
// The diagnosis skills: named measurements the planner offers to the model and the executor runs, one run
// per plan task, all tasks of a plan at once.
//
// Writing a skill (one file per skill under src/ai/diagnosis/skills/):
//
//   class LatencyTestSkill final : public Skill {
//     public:
//       std::string name() const override { return "latency_test"; }
//       std::string description() const override { return "网络延迟测试(...)"; }
//       json::Json default_params() const override { return {{"request_count", 30}, {"timeout_secs", 5}}; }
//       std::uint32_t estimated_seconds() const override { return 40; }
//       Result<json::Json> run(const SkillContext& context, json::Json params) const override;
//   };
//   std::unique_ptr<Skill> make_latency_test_skill() { return std::make_unique<LatencyTestSkill>(); }
//
// Registering it: build_skill_registry() (src/ai/diagnosis/skills/skill_registry.cpp) calls
// register_by_name(registry, make_latency_test_skill()) for each of the seven skills, in the order
// speed_test, latency_test, resource_monitor, route_trace_fast, route_trace_precise, optical_check,
// live_capture.
//
// What a run may rely on:
// - It runs on a thread of the blocking pool of its own and may block there. It reaches the measurement
//   subsystems through the contexts they build from the handle's states (speed/speed_context.hpp …), so
//   it supersedes a page's run of the same test and is stored alike.
// - `params` is the plan's value as the model wrote it (often not an object); a missing or unusable member
//   takes the skill's default, and a parameter never makes a run fail or wait without end.
// - It answers {"data": …, "preview": "一行中文摘要"} or an error text. A throw is not an answer: the
// executor
//   turns it into "Task join error: " + its text and the whole diagnosis fails.
// - Waits go through context.wait_for(), which the core's shutdown cuts short (then end the run soon).
// - Progress of its own: emit_skill_progress(context, skill_progress_pct(i, n)) after step i of n; events:
//   context.app.events() (emit, listen, unlisten).
// - Skill objects hold no state: one object may run several times at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "ai/tools/named_registry.hpp"
#include "command/registry.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kDiagnosisProgressEvent = "ai-diagnosis-progress";
inline constexpr std::string_view kUnknownSkillPrefix = "Unknown skill: ";

// What one plan task runs in, built by the executor for that task.
struct SkillContext {
    command::Handle app;     // managed states, events (emit, listen, unlisten), the task pool
    std::string session_id;  // the AI session whose plan runs
    std::string scene;       // the session's scene, "normal" when it has none; only "live" means live
    std::stop_token stop{};  // raised when the core shuts down

    // Sleeps for `duration` or until the core shuts down; true when the whole time passed.
    bool wait_for(std::chrono::nanoseconds duration) const;
    bool stopping() const { return stop.stop_requested(); }
};

class Skill {
  public:
    virtual ~Skill() = default;
    // The registry key and the plan task's `type`: lower-case snake_case.
    virtual std::string name() const = 0;
    // One Chinese paragraph for the model: what it does, what it costs, its optional parameters.
    virtual std::string description() const = 0;
    // A JSON object (empty, never null, when the skill has no parameters). Not merged into a task's params.
    virtual json::Json default_params() const = 0;
    virtual std::uint32_t estimated_seconds() const = 0;
    // {"data", "preview", …} or the error text.
    virtual Result<json::Json> run(const SkillContext& context, json::Json params) const = 0;
};

// Keyed by exact name bytes, as the assistant's tools are (find_by_name, register_by_name); the catalogue
// sorts.
using SkillRegistry = NamedRegistry<Skill>;

// The seven skills of the product; built anew by each plan and each execution.
SkillRegistry build_skill_registry();
// What a command uses to build its registry: build_skill_registry in the product, fakes in tests.
using SkillRegistryFactory = std::function<SkillRegistry()>;

// "- {name}: {description}(耗时约 {seconds} 秒)".
std::string format_skill_line(const Skill& skill);
// One line per skill in byte order of the names, joined by "\n", none after the last.
std::string describe_skills_for_planner(const SkillRegistry& registry);

// Payload of "ai-diagnosis-progress"; all six keys are always written, absent values as null.
struct DiagnosisProgress {
    std::string sessionId;
    std::string taskType;
    std::string status;  // "running", "completed" or "failed"
    std::optional<std::uint8_t> progressPct;
    std::optional<std::string> resultPreview;
    std::optional<std::string> error;
    bool operator==(const DiagnosisProgress&) const = default;
};

constexpr auto json_record(std::type_identity<DiagnosisProgress>) {
    using namespace pathlyra::json;
    using R = DiagnosisProgress;
    return record<R>("DiagnosisProgress", field("sessionId", &R::sessionId), field("taskType", &R::taskType),
                     field("status", &R::status), field("progressPct", &R::progressPct),
                     field("resultPreview", &R::resultPreview), field("error", &R::error));
}

// A skill's own progress after step `index` (from 0) of `count`: (index + 1) / count × 90, truncated, so
// the last step reaches 90 and the executor's completion event brings 100. Count 7 gives 12, 25, 38, 51,
// 64, 77, 90.
std::uint8_t skill_progress_pct(std::uint64_t index, std::uint64_t count);
// A "running" event of the context's session for `task_type` with the percentage; a failed emission is
// ignored.
void emit_skill_progress(const SkillContext& context, std::string_view task_type, std::uint8_t pct);
// Every progress event goes through here.
void emit_progress(EventBus& events, const DiagnosisProgress& progress);

}  // namespace pathlyra::ai::diagnosis
