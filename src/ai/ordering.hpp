#pragma once
// Stable orderings shared by the history tools and the planner's skill catalogue.
#include <algorithm>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace pathlyra::helpers {

// Larger "ts_ms" first; a record without a signed 64-bit integer there sorts as 0. Ties keep their order.
std::vector<json::Json> order_records_newest_first(std::vector<json::Json> records);

// Ascending by name, compared byte by byte (no case folding); equal names keep their order.
template <class Skill, class NameOf>
std::vector<Skill> order_skills_by_name(std::vector<Skill> skills, NameOf name_of) {
    std::ranges::stable_sort(skills, [&](const Skill& a, const Skill& b) {
        return std::string_view(name_of(a)) < std::string_view(name_of(b));
    });
    return skills;
}

template <class Skill>
requires requires(const Skill& skill) {
    std::string_view(skill.name);
}
std::vector<Skill> order_skills_by_name(std::vector<Skill> skills) {
    return order_skills_by_name(std::move(skills),
                                [](const Skill& skill) -> std::string_view { return skill.name; });
}

}  // namespace pathlyra::helpers
