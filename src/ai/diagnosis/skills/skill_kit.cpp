#include "ai/diagnosis/skills/skill_kit.hpp"

#include <algorithm>
#include <cstdio>

#include "ai/tools/tool.hpp"
#include "core/text/white_space.hpp"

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
        return spec_.run(context, params);
    }

  private:
    const SkillSpec spec_;
};

}  // namespace

std::unique_ptr<Skill> make_skill(SkillSpec spec) {
    return std::make_unique<SpecSkill>(std::move(spec));
}

std::uint64_t bounded_count(const json::Json& params, std::string_view key, std::uint64_t fallback,
                            Bounds bounds) {
    std::uint64_t value = tools::args::unsigned_integer(params, key).value_or(fallback);
    return std::clamp(value, bounds.low, bounds.high);
}

std::int64_t bounded_signed(const json::Json& params, std::string_view key, std::int64_t fallback,
                            std::int64_t low, std::int64_t high) {
    std::int64_t value = tools::args::signed_integer(params, key).value_or(fallback);
    return std::clamp(value, low, high);
}

std::optional<std::string> text_param(const json::Json& params, std::string_view key) {
    return tools::args::text(params, key);
}

std::optional<std::string> trimmed_text_param(const json::Json& params, std::string_view key) {
    auto value = tools::args::text(params, key);
    if (!value) return std::nullopt;
    std::string trimmed(text::trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string fixed_decimals(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string join_texts(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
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
