/*
 * Registers the diagnosis commands and gives them one shared run state. The plan, execute and
 * analyze handlers follow the same path: claim the session, tie the claim to the login, do the
 * work, and pass a failure through the claim's outcome so that a stop or an ended login explains
 * it. A claim lasts for one step, so each of these commands takes its own. The update command
 * works on the store alone, and the stop command reaches the running step through the shared
 * state.
 */
#include "ai/diagnosis/install.hpp"

#include <stop_token>

#include "ai/diagnosis/analyzer.hpp"
#include "ai/diagnosis/diagnosis_run.hpp"
#include "ai/diagnosis/executor.hpp"
#include "ai/diagnosis/planner.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "ai/service/ai_settings.hpp"
#include "command/declare.hpp"
#include "core/log.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

// Each executed task's outcome by its type: the skill's result object, or {"error": text}.
struct DiagnosticResultsShape {
    static constexpr std::string_view name = "DiagnosticResults";
    static constexpr std::string_view ts = "{ [taskType: string]: JsonValue }";
};

// Ties the claim's run to the login the step runs under: its end stops the model request, the skills and
// their measurements at once.
auto stop_with_login(const command::Handle& handle, const std::shared_ptr<DiagnosisClaim>& claim) {
    // The callback owns a reference to the claim, so the claim is alive whenever the login's end
    // fires it.
    auto end = [claim] { claim->end(); };
    // A stop_callback can be neither copied nor moved, so it has to be built directly in the
    // return statement. If the login has already ended, the callback runs during construction and
    // the step starts out stopped.
    return std::stop_callback<decltype(end)>(handle.ended(), std::move(end));
}

}  // namespace

void install_diagnosis(command::Registry& registry, const ClientLimits& limits,
                       SkillRegistryFactory make_skills) {
    using namespace command;
    using enum command::Mode;
    using store::DataStoreState;
    // The handlers below each copy this pointer, so the state lives as long as any of them does.
    auto runs = std::make_shared<DiagnosisRunState>();
    registry.states().add(runs);
    // The pointer addresses the slot inside the state but shares ownership of the whole state, so
    // the slot cannot outlive the object that contains it.
    registry.add_run_slot(std::shared_ptr<RunSlot>(runs, &runs->runs));
    registry.declare_error_kind(ErrorKind::busy);
    declare_service_error_kinds(registry);

    add(registry, "ai_generate_plan", async, handle(), state<DataStoreState>("store"),
        state<AiSecretsState>("creds"), arg<std::string>("sessionId"),
        [limits, make_skills, runs](
            const Handle& handle, DataStoreState& store, AiSecretsState& creds,
            const std::string& session_id) -> Kinded<ValueForm<records::DiagnosisPlan>> {
            auto claim = claim_diagnosis(*runs, store, session_id);
            // A refusal is returned as it is: there is no claim here whose outcome could be asked.
            if (!claim) return fail(claim.error());
            // The name matters although nothing reads it: a temporary would unregister the
            // callback at once. Being declared after `claim`, it is destroyed first, and its
            // destructor waits for a callback running on another thread.
            const auto login_ended = stop_with_login(handle, *claim);
            auto plan = generate_plan(store, load_ai_settings(store, creds), session_id, make_skills, limits,
                                      (*claim)->stop_token(), [handle] { return handle.still_admitted(); });
            if (!plan) {
                log::info("diagnosis plan failed: {}", plan.error().text);
                // The login is asked again after the failure, because a request cut off by the
                // login's end would otherwise look like an ordinary error.
                return fail((*claim)->outcome(store, handle.still_admitted(), std::move(plan.error())));
            }
            return ValueForm<records::DiagnosisPlan>{std::move(*plan)};
        });
    // Takes no claim, so saving an edited plan neither stops a running diagnosis nor is refused by
    // one.
    add(registry, "ai_update_plan", async, state<DataStoreState>("store"), arg<std::string>("sessionId"),
        arg<std::string>("planJson"), &update_plan);
    add(registry, "ai_execute_diagnostics", async, handle(), state<DataStoreState>("store"),
        arg<std::string>("sessionId"),
        [make_skills, runs](const Handle& handle, DataStoreState& store,
                            const std::string& session_id) -> Kinded<ShapedJson<DiagnosticResultsShape>> {
            auto claim = claim_diagnosis(*runs, store, session_id);
            if (!claim) return fail(claim.error());
            const auto login_ended = stop_with_login(handle, *claim);
            // The executor gets its own copy of the shared claim for its tasks. If the command
            // answers early, those copies keep the claim held, and the session's next step is
            // refused as busy until they are gone.
            auto results = execute_diagnostics(handle, store, session_id, make_skills, *claim);
            if (!results) {
                log::info("diagnosis run failed: {}", results.error().text);
                return fail((*claim)->outcome(store, handle.still_admitted(), std::move(results.error())));
            }
            return ShapedJson<DiagnosticResultsShape>{std::move(*results)};
        });
    add(registry, "ai_analyze", async, handle(), state<DataStoreState>("store"),
        state<AiSecretsState>("creds"), arg<std::string>("sessionId"),
        arg<std::optional<std::string>>("diagnosticResultsJson"),
        [limits, runs](const Handle& handle, DataStoreState& store, AiSecretsState& creds,
                       const std::string& session_id, const std::optional<std::string>& diagnostic_results)
            -> Kinded<ValueForm<records::DiagnosisReport>> {
            auto claim = claim_diagnosis(*runs, store, session_id);
            if (!claim) return fail(claim.error());
            const auto login_ended = stop_with_login(handle, *claim);
            auto report = run_analysis(handle, store, load_ai_settings(store, creds), session_id,
                                       diagnostic_results, limits, (*claim)->stop_token());
            if (!report) {
                log::info("diagnosis analysis failed: {}", report.error().text);
                // The log line above keeps the original error, while the caller may receive the
                // text of the stop instead.
                return fail((*claim)->outcome(store, handle.still_admitted(), std::move(report.error())));
            }
            return ValueForm<records::DiagnosisReport>{std::move(*report)};
        });
    add(registry, "ai_stop_diagnosis", async, state<DataStoreState>("store"),
        [runs](DataStoreState& store) -> Status { return stop_diagnosis(*runs, store); });
    add_event<DiagnosisProgress>(registry, kDiagnosisProgressEvent);
}

}  // namespace pathlyra::ai::diagnosis
