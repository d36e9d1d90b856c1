/*
 * Checks the text boundary of the diagnosis code in both directions. On the way in, a model reply
 * is cut down to its JSON block, read as a plan or a report, and refused with a message that gives
 * line and column. On the way out, plans and reports are written with camelCase keys, tool results
 * shrink to one line, and the two prompts are joined from their sections. Expected texts are
 * compared literally, blank lines included, so a changed separator fails here. The tests share no
 * fixture; the one that sets the process time zone unsets it at its end.
 */
#include <gtest/gtest.h>

#include "ai/diagnosis/analyzer.hpp"
#include "ai/diagnosis/documents.hpp"
#include "ai/diagnosis/planner.hpp"
#include "ai/prompts/analyzer_prompt.hpp"
#include "core/json/json.hpp"

namespace {

using namespace pathlyra::ai::diagnosis;
namespace json = pathlyra::json;
using json::Json;

// The order shown is a closed ```json fence, then a plain closed fence, then the span from the
// first { to the last }, then the reply as it stands. The json tag is case-sensitive, so JSON
// falls to the plain rule and stays in the block. An unclosed json fence falls through as well:
// with an earlier ```x``` in the reply the result is x, otherwise the braces decide. "} before {"
// comes back unchanged because its last } precedes its first {.
TEST(ExtractJsonBlock, TakesTheFirstRuleThatApplies) {
    struct Case {
        const char* reply;
        const char* block;
    };
    const Case cases[] = {
        {"计划如下:\n```json\n {\"a\":1} \n```\n祝好", "{\"a\":1}"},
        {"前言 {\"a\":{\"b\":2}} 后记", "{\"a\":{\"b\":2}}"},
        {"```JSON\n{\"a\":1}\n```", "JSON\n{\"a\":1}"},  // the tag stays and spoils the block
        {"```js\n{}\n```", "js\n{}"},
        {"```json {\"a\":1} no closing fence", "{\"a\":1}"},
        {"```x``` then ```json {\"a\":1}", "x"},
        {"} before {", "} before {"},
        {"no json at all", "no json at all"},
        {"", ""},
        {"```\u3000{}\u3000```", "{}"},  // Unicode white space is trimmed inside a fence
    };
    for (const auto& c : cases) EXPECT_EQ(extract_json_block(c.reply), c.block) << c.reply;
}

TEST(PlanReading, AcceptsModelKeysAndRefusesBadPlans) {
    // The reply spells its keys in snake_case and ends in white space; both are accepted, while
    // other text after the object is an error.
    auto plan = parse_diagnosis_plan(
        R"({"tasks":[{"type":"latency_test","reason":"测","params":null,"estimated_seconds":40}],)"
        R"("total_estimated_seconds":40,"explanation":"先测延迟"})"
        "\n \r\t");
    ASSERT_TRUE(plan) << plan.error();
    // Output is camelCase whatever spelling was read, and a null params survives as null instead
    // of turning into an empty object.
    EXPECT_EQ(write_diagnosis_plan_json(*plan),
              R"({"tasks":[{"type":"latency_test","reason":"测","params":null,"estimatedSeconds":40}],)"
              R"("totalEstimatedSeconds":40,"explanation":"先测延迟"})");
    EXPECT_EQ(diagnosis_plan_to_value(*plan)["tasks"][0]["estimatedSeconds"], 40);
    // Positional form, in declaration order.
    auto positional = parse_diagnosis_plan(R"([[["speed_test","r",{},35]],35,"e"])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->tasks.at(0).type, "speed_test");

    struct Case {
        const char* text;
        const char* error;
    };
    // The column marks the last character consumed: "plan" is six characters with its quotes,
    // hence column 6, and 4294967296 ends at column 46. Seconds must be whole unsigned 32-bit
    // numbers, so 30.0 is refused although its value is whole, and 2^32 is one too many.
    const Case cases[] = {
        {R"({"tasks":[],"totalEstimatedSeconds":0,"explanation":""})"
         "\n```",
         "trailing characters at line 2 column 1"},
        {R"({"tasks":[{"type":"t","reason":"r","params":{},"estimatedSeconds":30.0}],"totalEstimatedSeconds":0,"explanation":""})",
         "invalid type: floating point `30.0`, expected u32 at line 1 column 70"},
        {R"({"tasks":[{"type":"t","reason":"r","params":{},"estimatedSeconds":-1}],"totalEstimatedSeconds":0,"explanation":""})",
         "invalid value: integer `-1`, expected u32 at line 1 column 68"},
        {R"({"tasks":[],"totalEstimatedSeconds":4294967296,"explanation":""})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
        {R"("plan")",
         "invalid type: string \"plan\", expected struct DiagnosisPlan with 3 elements at line 1 column 6"},
        {R"({"tasks":[7],"totalEstimatedSeconds":0,"explanation":""})",
         "invalid type: integer `7`, expected struct PlanTask with 4 elements at line 1 column 11"},
    };
    for (const auto& c : cases) {
        auto read = parse_diagnosis_plan(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
    // 2^32 - 1 is the largest total that still fits.
    EXPECT_TRUE(parse_diagnosis_plan(R"({"tasks":[],"totalEstimatedSeconds":4294967295,"explanation":""})"));
}

TEST(ReportReading, StrictThenLenient) {
    // The three lists may be missing and then read as empty, but an explicit null is refused
    // further down. The integer 85 is accepted as a score and written back as 85.0.
    auto minimal = parse_diagnosis_report(R"({"overallScore":85,"summary":"好"})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(write_diagnosis_report_json(*minimal),
              R"({"overallScore":85.0,"summary":"好","findings":[],"recommendations":[],"highlights":[]})");
    EXPECT_FALSE(parse_diagnosis_report(R"({"overallScore":"85","summary":"s"})"));
    EXPECT_FALSE(parse_diagnosis_report(R"({"overallScore":1,"summary":"s","findings":null})"));

    // Both spellings in one finding: the strict reader refuses, the camelised value keeps the snake one.
    const char* both =
        R"({"overall_score":70,"summary":"s","findings":[{"title":"t","severity":"high","description":"d",)"
        R"("relatedMetrics":["a"],"related_metrics":["b"]}],"recommendations":[{"title":"t","description":"d",)"
        R"("priority":"low","action_id":"flush_dns"}]})";
    EXPECT_FALSE(parse_diagnosis_report(both));
    // Renaming makes both spellings the same key, so one list has to win: "b", from
    // related_metrics.
    auto lenient = diagnosis_report_from_value(camelize_json_keys(Json::parse(both)));
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->findings.at(0).relatedMetrics, std::vector<std::string>{"b"});
    EXPECT_EQ(lenient->recommendations.at(0).actionId, "flush_dns");
}

// An underscore is dropped and marks the next character for upper-casing; a second underscore
// changes nothing more, and a trailing one just disappears. Characters without an upper case, such
// as 1 or 文, pass through. Upper-casing can lengthen the text: ß becomes SS.
TEST(SnakeToCamel, DropsUnderscoresAndUpperCasesTheNextCharacter) {
    struct Case {
        const char* key;
        const char* camel;
    };
    const Case cases[] = {
        {"related_metrics", "relatedMetrics"},
        {"_a", "A"},
        {"a__b", "aB"},
        {"trail__", "trail"},
        {"noUnderscore", "noUnderscore"},
        {"x_ß", "xSS"},
        {"a_1b", "a1b"},
        {"ABC_def", "ABCDef"},
        {"é_é", "éÉ"},
        {"中_文", "中文"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(snake_to_camel(c.key), c.camel) << c.key;
}

TEST(ToolResultSummary, FirstMatchingRuleWins) {
    struct Case {
        const char* result;
        const char* summary;
    };
    // The error rule needs a string, so {"error":5} falls through to the last rule, which counts
    // the bytes of the JSON text: 11. A count of -1 does not satisfy the second rule either.
    const Case cases[] = {
        {R"({"error":"boom"})", "错误: boom"},
        {R"({"returned_count":3,"actual_granularity":"raw","rows":[]})", "返回 3 条数据 (粒度: raw)"},
        {R"({"returned_count":-1,"actual_granularity":"raw"})", "返回 48 字节数据"},
        {R"({"error":5})", "返回 11 字节数据"},
        {R"([1,2])", "返回 5 字节数据"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summarize_tool_result(Json::parse(c.result)), c.summary) << c.result;
}

TEST(AnalyzerPrompt, TimeLineIsBeijingTimeWhateverTheZone) {
    // 2026-03-01 00:30:00 UTC.
    constexpr std::int64_t kHalfPastMidnight = 1'772'325'000'000;
    // A zone far from Beijing makes the test fail if the line were formatted in the process's
    // local time.
    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(analyzer_time_line(kHalfPastMidnight),
              "当前时间参考: 2026-03-01 08:30:00 (时间戳 1772325000000ms)");
    // Sixteen hours later it is 16:30 UTC, which is already 00:30 of the next day in Beijing. The
    // 999 ms are cut from the clock text but stay in the timestamp.
    EXPECT_EQ(analyzer_time_line(kHalfPastMidnight + 16 * 3600 * 1000 + 999),
              "当前时间参考: 2026-03-02 00:30:00 (时间戳 1772382600999ms)");
    unsetenv("TZ");
}

TEST(AnalyzerPrompt, PiecesAndTheirJoins) {
    std::string without = build_analyzer_prompt("{\"s\":1}", std::nullopt, "{\"h\":2}", "normal", 0);
    EXPECT_NE(without.find("{\"h\":2}\n\n\n\n## 网络诊断领域知识(故障模式参考)\n"), std::string::npos);
    EXPECT_TRUE(without.ends_with("\n\n{\"s\":1}"));
    EXPECT_NE(without.find("当前时间参考: 1970-01-01 08:00:00 (时间戳 0ms)\n\n## 当前场景\n普通场景 — "),
              std::string::npos);

    std::string with = build_analyzer_prompt("{}", std::string("探测结果"), "{}", "live", 0);
    EXPECT_NE(with.find("{}\n\n## 主动探测补充结果\n探测结果\n\n\n\n## 网络诊断领域知识"), std::string::npos);
    EXPECT_NE(with.find("## 当前场景\n直播场景 — "), std::string::npos);
    EXPECT_NE(with.find("- `liveSnapshots[]`: "), std::string::npos);
    // An empty probe result is not the same as none: the heading is still written, with nothing
    // beneath it.
    std::string empty = build_analyzer_prompt("{}", std::string(), "{}", "normal", 0);
    EXPECT_NE(empty.find("{}\n\n## 主动探测补充结果\n\n\n\n\n## 网络诊断领域知识"), std::string::npos);

    // The scene is matched exactly, so other spellings and unknown names get the normal scene and
    // lose the live-only field description.
    for (const char* scene : {"LIVE", "Live", "", "other"}) {
        std::string normal = build_analyzer_prompt("{}", std::nullopt, "{}", scene, 0);
        EXPECT_NE(normal.find("## 当前场景\n普通场景 — "), std::string::npos) << scene;
        EXPECT_EQ(normal.find("liveSnapshots[]"), std::string::npos) << scene;
    }
}

TEST(PlannerPrompt, PolicyAndSceneSections) {
    // Neither "Live" nor "anything" is a known value, so the prompt falls back to the normal scene
    // and the smart policy.
    std::string smart = build_planner_prompt("{\"x\":1}", "- a: b(耗时约 1 秒)", "Live", "anything");
    EXPECT_NE(smart.find("## 当前场景\n普通场景 — "), std::string::npos);
    EXPECT_NE(smart.find("\n\n## 探测策略(用户指定):smart\n"), std::string::npos);
    EXPECT_NE(smart.find("\n\n{\"x\":1}\n\n## 可用诊断技能(Skills)\n"), std::string::npos);
    EXPECT_NE(smart.find("\n\n- a: b(耗时约 1 秒)\n\n## 决策规则(必读)\n"), std::string::npos);
    // The sample asks the model for snake_case keys, which parse_diagnosis_plan accepts; changing
    // the spelling here has to go together with that reader.
    EXPECT_NE(
        smart.find("严格返回以下 JSON(不要 Markdown 代码块包裹):\n{\"tasks\": [{\"type\": \"skill_name\", "
                   "\"reason\": \"原因\", \"params\": {}, \"estimated_seconds\": 30}], "
                   "\"total_estimated_seconds\": 65, \"explanation\": \"整体决策说明\"}"),
        std::string::npos);
    EXPECT_TRUE(smart.ends_with(
        "如果数据已经充足,样例输出:\n{\"tasks\": [], \"total_estimated_seconds\": 0, "
        "\"explanation\": \"近一小时的延迟、网速、资源数据都比较充足,不需要再额外采集,直接进入分析。\"}"));
    std::string forced = build_planner_prompt("{}", "", "live", "force_all");
    EXPECT_NE(forced.find("## 当前场景\n直播场景 — "), std::string::npos);
    EXPECT_NE(forced.find("## 探测策略(用户指定):force_all\n"), std::string::npos);
}

}  // namespace
