#pragma once
// What every skill is made of. Its parameters are read as the model wrote them (ai/tools/call_args.hpp): a
// missing member, or one of another JSON type, takes the skill's default, and every count, time and size is
// held within bounds, so that no parameter makes a run fail, overflow, reserve memory or last without end.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/diagnosis/skill.hpp"
#include "ai/tools/call_args.hpp"
#include "core/json/value.hpp"
#include "core/run_slot.hpp"
#include "core/text/decimals.hpp"

namespace pathlyra::ai::diagnosis {

// A skill made of fixed texts and one run function: every skill of the pipeline is one of these.
struct SkillSpec {
    std::string name;
    std::string description;
    json::Json default_params;  // an object, {} when the skill has none
    std::uint32_t estimated_seconds = 0;
    Result<json::Json> (*run)(const SkillContext& context, const json::Json& params) = nullptr;
};
std::unique_ptr<Skill> make_skill(SkillSpec spec);

// The pieces joined by `separator`.
std::string join_texts(const std::vector<std::string>& pieces, std::string_view separator);

// {"data": data, "preview": preview}.
json::Json skill_result(json::Json data, std::string preview);

// While it lives, a stop of the diagnosis also stops the measurement's current run: the skill's own, unless
// a page started a newer one meanwhile, which has superseded the skill's already.
class StopAlong {
  public:
    StopAlong(const SkillContext& context, RunSlot& runs)
        : callback_(context.stop, [&runs] { runs.stop(); }) {}

  private:
    std::stop_callback<std::function<void()>> callback_;
};

// " · ": a blank, the middle dot, a blank.
inline constexpr std::string_view kPreviewSeparator = " \u00b7 ";

}  // namespace pathlyra::ai::diagnosis
