/*
 * Runs a session's stored plan and gathers what the skills return. execute_diagnostics reads the
 * plan, gives each kept task a promise and hands the known skills to the claim's pool, then waits
 * for the futures in plan order. run_plan_task does the work of one task and turns an ordinary
 * skill failure into data, so the other tasks still count. A throw, a dropped task, a stop or the
 * end of the login fails the whole step instead. The session moves on to "analyzing" only after
 * the last outcome is in.
 */
#include "ai/diagnosis/executor.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <vector>

#include "ai/diagnosis/documents.hpp"
#include "ai/diagnosis/planner.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

DiagnosisProgress progress_of(const SkillContext& context, const std::string& type, std::string status) {
    DiagnosisProgress progress;
    progress.sessionId = context.session_id;
    progress.taskType = type;
    progress.status = std::move(status);
    return progress;
}

void emit_failed(const SkillContext& context, const std::string& type, const std::string& error) {
    DiagnosisProgress failed = progress_of(context, type, "failed");
    failed.error = error;
    emit_progress(context.app.events(), failed);
}

using Outcome = Result<std::pair<std::string, json::Json>>;

// The longest wait on one task before the stop reason and the login are looked at again.
constexpr auto kReplacementCheck = std::chrono::milliseconds(50);

std::string join_error(std::string_view what) {
    return std::string(kTaskJoinErrorPrefix) + std::string(what);
}

}  // namespace

std::pair<std::string, json::Json> run_plan_task(const SkillRegistry& registry, const SkillContext& context,
                                                 const std::string& type, json::Json params) {
    DiagnosisProgress running = progress_of(context, type, "running");
    running.progressPct = 0;
    emit_progress(context.app.events(), running);

    const Skill* skill = find_by_name(registry, type);
    // The unknown type is tested first, so it is reported as such even in a stopped run. A stopped
    // run then skips the skill, which matters for tasks that were queued when the stop came.
    Result<json::Json> result = !skill               ? fail(std::string(kUnknownSkillPrefix) + type)
                                : context.stopping() ? fail(std::string(kSkillNotStartedText))
                                                     : skill->run(context, std::move(params));
    if (!result) {
        emit_failed(context, type, result.error());
        // Returned as an ordinary outcome, so the failure ends up in the results under the task's
        // type.
        return {type, json::Json{{"error", result.error()}}};
    }
    DiagnosisProgress completed = progress_of(context, type, "completed");
    completed.progressPct = 100;
    // The preview is optional: a result that is no object, or whose "preview" is no string,
    // completes without one.
    if (result->is_object())
        if (auto preview = result->find("preview"); preview != result->end() && preview->is_string())
            completed.resultPreview = preview->get<std::string>();
    emit_progress(context.app.events(), completed);
    return {type, std::move(*result)};
}

std::vector<std::size_t> tasks_to_run(const std::vector<records::PlanTask>& tasks) {
    std::map<std::string_view, std::size_t> last;
    // Later indexes overwrite earlier ones: for types a, b, a the map ends as a=2, b=1. Its keys
    // are views into `tasks`, which must outlive it.
    for (std::size_t i = 0; i < tasks.size(); ++i) last[tasks[i].type] = i;
    std::vector<std::size_t> kept;
    for (const auto& [type, index] : last) kept.push_back(index);
    // The map is ordered by type name, so the indexes are sorted back into plan order: 2, 1
    // becomes 1, 2.
    std::ranges::sort(kept);
    return kept;
}

Kinded<json::Json> execute_diagnostics(const command::Handle& app, store::DataStoreState& store,
                                       const std::string& session_id, const SkillRegistryFactory& make_skills,
                                       std::shared_ptr<DiagnosisClaim> claim) {
    auto session = load_session(store, session_id);
    if (!session) return fail(session.error());
    if (!session->planJson) return fail(std::string(kNoPlanFoundText));
    auto plan = parse_diagnosis_plan(*session->planJson);
    if (!plan) return fail(plan.error());
    const std::string& scene = session->scene;
    // Shared with the tasks, because they can still be running after this function has returned.
    auto registry = std::make_shared<const SkillRegistry>(make_skills());

    // All tasks start before the first is waited for, so the skills of a plan measure at the same time.
    std::vector<std::future<Outcome>> outcomes;
    for (std::size_t index : tasks_to_run(plan->tasks)) {
        auto& task = plan->tasks[index];
        // The task holds the last reference once this loop turn ends. If the pool discards the
        // task, the promise dies unset and the waiting future is released with an error instead of
        // hanging.
        auto promise = std::make_shared<std::promise<Outcome>>();
        outcomes.push_back(promise->get_future());
        SkillContext context{app, session_id, scene, claim->stop_token()};
        // A type no skill has is answered here: only the skills take a thread.
        if (!find_by_name(*registry, task.type)) {
            promise->set_value(run_plan_task(*registry, context, task.type, std::move(task.params)));
            continue;
        }
        // Capturing `claim` is what keeps the session busy until this task ends. The context, type
        // and parameters are owned by the closure too, as the local plan may be gone by then.
        claim->skill_pool().spawn_blocking([promise, registry, claim, context = std::move(context),
                                            type = task.type, params = std::move(task.params)]() mutable {
            // A skill that throws ends its task, never the process; the failure reaches the command.
            try {
                promise->set_value(run_plan_task(*registry, context, type, std::move(params)));
            } catch (const std::exception& fault) {
                emit_failed(context, type, join_error(fault.what()));
                promise->set_value(fail(join_error(fault.what())));
            } catch (...) {
                emit_failed(context, type, join_error("task panicked"));
                promise->set_value(fail(join_error("task panicked")));
            }
        });
    }

    json::Json results = json::Json::object();
    for (auto& outcome : outcomes) {
        // A replaced or stopped diagnosis answers at once; its stopped skills end on their own.
        while (outcome.wait_for(kReplacementCheck) != std::future_status::ready) {
            // The stop reason is asked before the login, so a replaced or stopped run answers with
            // its own text when both apply.
            if (auto stopped = claim->stopped_text(); !stopped.empty()) return fail(std::string(stopped));
            if (auto admitted = app.still_admitted(); !admitted) return fail(std::move(admitted.error()));
        }
        // This placeholder stays in place when get() throws for a broken promise, and the check
        // below then returns it.
        Outcome done = fail(join_error("task cancelled"));
        // A task the pool dropped at shutdown never ran: its promise broke.
        try {
            done = outcome.get();
        } catch (const std::future_error&) {
        }
        // The first failure in plan order ends the step. Leaving the remaining futures behind does
        // not block, since they come from promises and not from std::async.
        if (!done) return fail(done.error());
        results[done->first] = std::move(done->second);
    }
    // Tasks that the login's end stopped answered at once: the run did not complete.
    if (auto admitted = app.still_admitted(); !admitted) return fail(std::move(admitted.error()));
    if (auto status = store::set_ai_session_status(store, session_id, "analyzing"); !status)
        return fail(status.error());
    return results;
}

}  // namespace pathlyra::ai::diagnosis
