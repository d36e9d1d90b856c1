/*
 * Decides which session's diagnosis step may run and stores why another one ended. A step reads
 * its session from the store, is weighed against the held claim under the state's mutex, and
 * writes its failure marks after the mutex is released. The state keeps a raw pointer to the
 * claim, while the callers' shared pointers own it.
 */
#include "ai/diagnosis/diagnosis_run.hpp"

#include <optional>

#include "core/log.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kFailedStatus = "failed";

void mark_failed(Status marked) {
    // A failed mark is logged and goes no further, so the caller still gets its own answer.
    if (!marked) log::warn("ended diagnosis not marked: {}", marked.error());
}

}  // namespace

DiagnosisClaim::DiagnosisClaim(DiagnosisRunState& state, std::string session_id, std::int64_t created_at,
                               RunSlot::Run run)
    : state_(&state), session_id_(std::move(session_id)), created_at_(created_at), run_(std::move(run)) {}

std::string_view DiagnosisClaim::stopped_text() const {
    switch (stop_.load()) {
        case Stop::replaced:
            return kDiagnosisReplacedText;
        case Stop::asked:
            return kDiagnosisStoppedText;
        case Stop::none:
            break;
    }
    return {};
}

Error DiagnosisClaim::outcome(store::DataStoreState& store, const KindedStatus& admitted, Error error) const {
    // The stop's text outranks `error`, which is often just the cut-off request reporting itself.
    // Nothing is stored here, since the code that stopped the run marks the session.
    if (auto stopped = stopped_text(); !stopped.empty()) return Error(std::string(stopped));
    if (admitted) return error;
    mark_failed(store::fail_ai_session(store, session_id_, admitted.error().text));
    return admitted.error();
}

DiagnosisClaim::~DiagnosisClaim() {
    std::lock_guard lock(state_->mutex);
    // A replaced claim can die after its successor was entered, and must not clear the successor's
    // pointer. Taking the mutex first also keeps `held` valid for whoever reads it under the lock.
    if (state_->held == this) state_->held = nullptr;
}

Kinded<std::shared_ptr<DiagnosisClaim>> claim_diagnosis(DiagnosisRunState& state,
                                                        store::DataStoreState& store,
                                                        const std::string& session_id) {
    auto stage = store::ai_session_stage(store, session_id);
    if (!stage) return fail(stage.error());
    if (stage->status == kFailedStatus) return fail(std::string(kDiagnosisEndedText));
    std::shared_ptr<DiagnosisClaim> claim;
    std::optional<std::string> replaced;
    {
        std::lock_guard lock(state.mutex);
        DiagnosisClaim* held = state.held;
        if (held && held->session_id() == session_id)
            return fail(ErrorKind::busy, std::string(kDiagnosisStepRunningText));
        // Equal times favour the newcomer: against a claim created at 1000, a session of 1000
        // replaces it and one of 999 is refused.
        if (!held || held->created_at() <= stage->created_at) {
            if (held) {
                held->replace();
                // Copied because the old claim may be gone once the lock is released.
                replaced = held->session_id();
            }
            claim =
                std::make_shared<DiagnosisClaim>(state, session_id, stage->created_at, state.runs.begin());
            state.held = claim.get();
        }
    }
    if (!claim) {
        // Refused for good: nothing would take this session on again.
        mark_failed(store::fail_ai_session(store, session_id, kNewerDiagnosisRunningText));
        return fail(std::string(kNewerDiagnosisRunningText));
    }
    if (replaced) mark_failed(store::fail_ai_session(store, *replaced, kDiagnosisReplacedText));
    // Older sessions still on their way were left so: by a replaced run, a summary, an earlier program.
    mark_failed(
        store::fail_unfinished_ai_sessions(store, stage->created_at, session_id, kDiagnosisReplacedText));
    return claim;
}

Status stop_diagnosis(DiagnosisRunState& state, store::DataStoreState& store) {
    {
        std::lock_guard lock(state.mutex);
        // The reason is set before the store is written, so a step that fails meanwhile already
        // answers with the stop's text.
        if (state.held) state.held->stop();
    }
    // Everything on its way up to now, summaries no step has claimed included.
    return store::fail_unfinished_ai_sessions(store, store.now_ms() + 1, "", kDiagnosisStoppedText);
}

}  // namespace pathlyra::ai::diagnosis
