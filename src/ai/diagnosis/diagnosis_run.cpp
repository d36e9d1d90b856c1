#include "ai/diagnosis/diagnosis_run.hpp"

namespace pathlyra::ai::diagnosis {

Result<std::shared_ptr<DiagnosisClaim>> claim_diagnosis(DiagnosisRunState& state) {
    {
        std::lock_guard lock(state.mutex);
        if (state.busy) return fail(std::string(kDiagnosisRunningText));
        state.busy = true;
    }
    return std::make_shared<DiagnosisClaim>(state, state.runs.begin());
}

}  // namespace pathlyra::ai::diagnosis
