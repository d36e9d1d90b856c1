#pragma once
// One diagnosis at a time: planning, executing and analysing each hold the claim while they run (the
// executor's tasks too, when the command has already answered), and a second start is refused.
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "core/result.hpp"
#include "core/run_slot.hpp"

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kDiagnosisRunningText =
    "已有一次 AI 诊断正在进行，请等它结束后再开始新的诊断。";

struct DiagnosisRunState {
    std::mutex mutex;
    bool busy = false;  // guarded by mutex
    // Stopped by the core's shutdown, which cuts a skill's waits short.
    RunSlot runs;
};

// Held while a diagnosis step or one of its tasks runs; the last holder frees the state.
class DiagnosisClaim {
  public:
    DiagnosisClaim(DiagnosisRunState& state, RunSlot::Run run) : state_(&state), run_(std::move(run)) {}
    DiagnosisClaim(const DiagnosisClaim&) = delete;
    DiagnosisClaim& operator=(const DiagnosisClaim&) = delete;
    ~DiagnosisClaim() {
        std::lock_guard lock(state_->mutex);
        state_->busy = false;
    }
    std::stop_token stop_token() const { return run_.stop_token(); }

  private:
    DiagnosisRunState* state_;
    RunSlot::Run run_;
};

// The claim, or kDiagnosisRunningText while another one is held.
Result<std::shared_ptr<DiagnosisClaim>> claim_diagnosis(DiagnosisRunState& state);

}  // namespace pathlyra::ai::diagnosis
