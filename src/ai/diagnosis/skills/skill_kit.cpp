/*
 * Wraps a record of fixed texts and one run function in an object that answers the skill
 * interface, so a new skill needs no class of its own. The two helpers beside it join text pieces
 * and give a skill's answer its common shape.
 */
#include "ai/diagnosis/skills/skill_kit.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

class SpecSkill final : public Skill {
  public:
    explicit SpecSkill(SkillSpec spec) : spec_(std::move(spec)) {}
    std::string name() const override { return spec_.name; }
    std::string description() const override { return spec_.description; }
    json::Json default_params() const override { return spec_.default_params; }
    std::uint32_t estimated_seconds() const override { return spec_.estimated_seconds; }
    Result<json::Json> run(const SkillContext& context, json::Json params) const override {
        // The call goes through a plain function pointer that is null by default, so a spec must
        // set it before its skill runs.
        return spec_.run(context, params);
    }

  private:
    const SkillSpec spec_;
};

}  // namespace

std::unique_ptr<Skill> make_skill(SkillSpec spec) {
    return std::make_unique<SpecSkill>(std::move(spec));
}

std::string join_texts(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The separator precedes each piece but the first: "a" and "b" with ", " give "a, b", and
        // an empty list gives an empty text.
        if (i > 0) joined += separator;
        joined += pieces[i];
    }
    return joined;
}

json::Json skill_result(json::Json data, std::string preview) {
    json::Json result = json::Json::object();
    result["data"] = std::move(data);
    result["preview"] = std::move(preview);
    return result;
}

}  // namespace pathlyra::ai::diagnosis
