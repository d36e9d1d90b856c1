/*
 * Passes each `run` call to a replaceable callable, while the other overrides return public fields
 * or an empty object, so a test can adjust the skill after building it.
 */
#pragma once
// A skill of the test's own: fixed texts, and a run the test chooses (answer, fail, throw or wait).
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ai/diagnosis/skill.hpp"

namespace pathlyra::test_support {

struct FakeSkill final : ai::diagnosis::Skill {
    using Run = std::function<Result<json::Json>(const ai::diagnosis::SkillContext&, json::Json)>;

    std::string skill_name;
    std::string text = "测试技能";
    std::uint32_t seconds = 1;
    Run body = [](const ai::diagnosis::SkillContext&, json::Json) -> Result<json::Json> {
        return json::Json{{"data", nullptr}, {"preview", "完成"}};
    };

    // An empty `run` keeps the default body, which succeeds with null data; otherwise calling an
    // empty `std::function` would throw `std::bad_function_call`.
    FakeSkill(std::string name, Run run = {}) : skill_name(std::move(name)) {
        if (run) body = std::move(run);
    }
    std::string name() const override { return skill_name; }
    std::string description() const override { return text; }
    json::Json default_params() const override { return json::Json::object(); }
    std::uint32_t estimated_seconds() const override { return seconds; }
    Result<json::Json> run(const ai::diagnosis::SkillContext& context, json::Json params) const override {
        return body(context, std::move(params));
    }
};

// Returns the concrete type, so `text`, `seconds` and `body` stay reachable until the pointer is
// converted to the base.
inline std::unique_ptr<FakeSkill> fake_skill(std::string name, FakeSkill::Run run = {}) {
    return std::make_unique<FakeSkill>(std::move(name), std::move(run));
}

}  // namespace pathlyra::test_support
