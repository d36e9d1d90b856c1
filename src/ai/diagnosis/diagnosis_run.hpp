#pragma once
// One diagnosis at a time, and the newest wins: a step of another session's diagnosis stops the one under
// way (its model request cut off, its skills stopped) and marks it failed as replaced, as a newer speed
// test replaces an older one; a stop asked for by the staff member marks it failed as stopped. The
// executor's tasks keep the claim until the last of them has ended.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/run_slot.hpp"
#include "core/task_pool.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kDiagnosisReplacedText = "已被新的诊断取代，这次诊断已停止。";
inline constexpr std::string_view kDiagnosisStoppedText = "诊断已停止，如需诊断结果，请重新开始诊断。";
inline constexpr std::string_view kDiagnosisStepRunningText = "这次诊断的上一步仍在进行，请等它结束后再试。";
inline constexpr std::string_view kNewerDiagnosisRunningText =
    "已有一次更新的 AI 诊断正在进行，这次诊断不再继续。";
inline constexpr std::string_view kDiagnosisEndedText = "这次诊断已经结束，请重新开始诊断。";
// A plan runs one task per skill, seven at most; room for a replaced diagnosis's tasks still ending.
inline constexpr std::size_t kSkillThreads = 14;

class DiagnosisClaim;

struct DiagnosisRunState {
    std::mutex mutex;
    DiagnosisClaim* held = nullptr;  // guarded by mutex: the claim of the diagnosis under way
    // Stopped by a newer diagnosis and by the core's shutdown, which cut a skill's waits short.
    RunSlot runs;
    // The skills run here, never on the pool that answers the commands. Last: its threads end first.
    TaskPool skills{
        TaskPool::Limits{.workers = 1, .blocking_max = kSkillThreads, .blocking_idle_ms = 10'000}};
};

// Held while a diagnosis step or one of its tasks runs.
class DiagnosisClaim {
  public:
    DiagnosisClaim(DiagnosisRunState& state, std::string session_id, std::int64_t created_at,
                   RunSlot::Run run);
    DiagnosisClaim(const DiagnosisClaim&) = delete;
    DiagnosisClaim& operator=(const DiagnosisClaim&) = delete;
    ~DiagnosisClaim();

    std::stop_token stop_token() const { return run_.stop_token(); }
    const std::string& session_id() const { return session_id_; }
    std::int64_t created_at() const { return created_at_; }
    TaskPool& skill_pool() const { return state_->skills; }
    // Why the run was stopped for good, as the session stores it: by a newer diagnosis or by the staff
    // member; empty while it may go on.
    std::string_view stopped_text() const;
    // Stops the run for a newer diagnosis.
    void replace() { stop_for(Stop::replaced); }
    // Stops the run because the staff member asked for it.
    void stop() { stop_for(Stop::asked); }
    // Stops the run for the end of the login it runs under.
    void end() const { run_.stop(); }
    // What a step that ended in `error` answers, `admitted` being its login asked again: the stop's text,
    // of no kind, once a newer diagnosis or the staff member stopped it; the login's end once that login
    // ended, the session then stored as failed with that text, as a stop leaves it; else `error`.
    Error outcome(store::DataStoreState& store, const KindedStatus& admitted, Error error) const;

  private:
    enum class Stop { none, replaced, asked };
    void stop_for(Stop why) {
        auto none = Stop::none;
        stop_.compare_exchange_strong(none, why);
        run_.stop();
    }

    DiagnosisRunState* state_;
    std::string session_id_;
    std::int64_t created_at_;
    RunSlot::Run run_;
    std::atomic<Stop> stop_{Stop::none};  // the first reason wins
};

// The claim for a step of `session_id`, the diagnosis under way replaced and every older one still on its
// way marked failed. Refused (the text says why) while a step of the same session runs (busy), while a
// newer session's step runs (that session is then marked failed) and for a session that has failed.
Kinded<std::shared_ptr<DiagnosisClaim>> claim_diagnosis(DiagnosisRunState& state,
                                                        store::DataStoreState& store,
                                                        const std::string& session_id);

// "新建诊断", a new start, or the page left with no run to follow: the diagnosis under way stops, and every
// session still on its way is marked failed as stopped.
Status stop_diagnosis(DiagnosisRunState& state, store::DataStoreState& store);

}  // namespace pathlyra::ai::diagnosis
