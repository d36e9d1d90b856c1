/*
 * Checks the registry that holds skills by name, the catalogue text made from it for the planner,
 * and the progress events a running skill sends. Fake skills stand in for real ones, with their
 * text and seconds set before ownership moves into the registry. Progress is computed from a step
 * index and a count, then sent through a SkillContext to the window attached to the event bus.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ai/diagnosis/skill.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/task_pool.hpp"
#include "support/fake_skill.hpp"

namespace {

using namespace pathlyra::ai::diagnosis;
using pathlyra::ai::find_by_name;
using pathlyra::ai::register_by_name;
using pathlyra::test_support::fake_skill;
namespace json = pathlyra::json;

TEST(SkillRegistry, FindsOnlyTheExactNameAndKeepsTheLaterOfTwo) {
    SkillRegistry registry;
    auto first = fake_skill("latency_test");
    first->text = "first";
    // Registering takes the skill over, so first must not be used after this; the later skill of
    // the same name replaces it.
    register_by_name(registry, std::move(first));
    auto second = fake_skill("latency_test");
    second->text = "second";
    register_by_name(registry, std::move(second));
    ASSERT_EQ(registry.size(), 1u);
    ASSERT_NE(find_by_name(registry, "latency_test"), nullptr);
    EXPECT_EQ(find_by_name(registry, "latency_test")->description(), "second");
    // The lookup does not fold case, trim blanks or swap separators.
    for (const char* near : {"Latency_test", "latency_test ", "latency-test", ""})
        EXPECT_EQ(find_by_name(registry, near), nullptr) << near;
}

TEST(SkillRegistry, CatalogueIsSortedByNameWithoutTrailingLineBreak) {
    SkillRegistry registry;
    // Registered out of order on purpose of the check: the sorted output cannot come from
    // insertion order. route_trace precedes route_trace_precise because a name sorts before its
    // own extensions.
    for (const char* name : {"speed_test", "route_trace_precise", "route_trace", "latency_test"}) {
        auto skill = fake_skill(name);
        skill->text = std::string("测") + name;
        skill->seconds = 7;
        register_by_name(registry, std::move(skill));
    }
    EXPECT_EQ(describe_skills_for_planner(registry),
              "- latency_test: 测latency_test(耗时约 7 秒)\n"
              "- route_trace: 测route_trace(耗时约 7 秒)\n"
              "- route_trace_precise: 测route_trace_precise(耗时约 7 秒)\n"
              "- speed_test: 测speed_test(耗时约 7 秒)");
    EXPECT_EQ(describe_skills_for_planner(SkillRegistry{}), "");
}

// The index counts from 0, and the share is (index + 1) / count × 90, cut to a whole number: the
// second of seven steps gives 25.7 and so 25. The last step ends at 90, not 100.
TEST(SkillProgress, PercentagesAreTruncatedShares) {
    struct Case {
        std::uint64_t count;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1, {90}},
        {3, {30, 60, 90}},
        {7, {12, 25, 38, 51, 64, 77, 90}},
        {10, {9, 18, 27, 36, 45, 54, 62, 72, 81, 90}},  // 7 / 10 × 90 lies just below 63
        {15, {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 84, 90}},
    };
    for (const auto& c : cases) {
        std::vector<int> got;
        for (std::uint64_t i = 0; i < c.count; ++i) got.push_back(skill_progress_pct(i, c.count));
        EXPECT_EQ(got, c.expected) << c.count;
    }
    // A count of zero gives 0 instead of a division by zero.
    EXPECT_EQ(skill_progress_pct(0, 0), 0);
}

TEST(SkillProgress, EventCarriesAllSixKeys) {
    pathlyra::EventBus events;
    pathlyra::command::StateRegistry states;
    pathlyra::TaskPool pool{pathlyra::TaskPool::Limits{.workers = 1}};
    std::vector<std::string> seen;
    // Attached before the event is sent, and read right after with no wait, so delivery has to
    // happen within the emitting call.
    events.attach_window([&](std::string_view name, const std::string& payload) {
        seen.push_back(std::string(name) + " " + payload);
    });
    SkillContext context{pathlyra::command::Handle(events, states, pool), "s-1", "live"};
    // The third of seven steps gives 38.57, cut to 38. The result and the error are sent as null
    // rather than left out.
    emit_skill_progress(context, "resource_monitor", skill_progress_pct(2, 7));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], R"(ai-diagnosis-progress {"sessionId":"s-1","taskType":"resource_monitor",)"
                       R"("status":"running","progressPct":38,"resultPreview":null,"error":null})");
}

}  // namespace
