/*
 * Checks how diagnosis plans and reports move between C++ records and JSON. Finished records go
 * through the shared round-trip table, which pins their exact text and reads them back.
 * Hand-written JSON then covers input that writing never produces: snake_case second keys,
 * left-out members, unknown keys and positional arrays. The refusal tests pin whole error
 * messages, which carry a line and column when read from text and no position when read from a
 * JSON value.
 */
#include "ai/diagnosis/diagnosis_records.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "record_round_trip.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;
using json::Json;

// The doubled braces make params a JSON object with one key, so it is written as {"count":4} and
// not as an array.
PlanTask latency_task() {
    return PlanTask{
        .type = "latency_test", .reason = "检查延迟", .params = Json{{"count", 4}}, .estimatedSeconds = 20};
}

TEST(DiagnosisRecords, RoundTrip) {
    // A row's record type must be among the template arguments, because the table stores records
    // in a variant over them. overallScore is set from 72 but written as 72.0, while the integer
    // estimatedSeconds stays 20. A null params and an unset actionId are written as null, not
    // dropped.
    pathlyra::testing::RoundTripTable<DiagnosisPlan, PlanTask, DiagnosisReport, Finding, Recommendation> table = {
        {DiagnosisPlan{.tasks = {latency_task()}, .totalEstimatedSeconds = 20, .explanation = "先测延迟"},
         R"({"tasks":[{"type":"latency_test","reason":"检查延迟","params":{"count":4},"estimatedSeconds":20}],)"
         R"("totalEstimatedSeconds":20,"explanation":"先测延迟"})"},
        {PlanTask{.type = "speed_test", .reason = "r", .params = Json(nullptr), .estimatedSeconds = 0},
         R"({"type":"speed_test","reason":"r","params":null,"estimatedSeconds":0})"},
        {DiagnosisReport{.overallScore = 72,
                         .summary = "s",
                         .findings = {{.title = "t",
                                       .severity = "warning",
                                       .description = "d",
                                       .evidence = {"e"},
                                       .impact = "",
                                       .relatedMetrics = {"rtt"}}},
                         .recommendations = {{.title = "t",
                                              .description = "d",
                                              .priority = "high",
                                              .difficulty = "easy",
                                              .actionId = "flush_dns"}},
                         .highlights = {"h"}},
         R"({"overallScore":72.0,"summary":"s","findings":[{"title":"t","severity":"warning","description":"d",)"
         R"("evidence":["e"],"impact":"","relatedMetrics":["rtt"]}],"recommendations":[{"title":"t",)"
         R"("description":"d","priority":"high","difficulty":"easy","actionId":"flush_dns"}],"highlights":["h"]})"},
        {Recommendation{.title = "t", .description = "d", .priority = "low"},
         R"({"title":"t","description":"d","priority":"low","difficulty":"","actionId":null})"},
    };
    pathlyra::testing::expect_round_trips(table);
}

TEST(DiagnosisRecords, ReadsSecondKeysAndEmptyDefaults) {
    auto plan =
        json::from_text<DiagnosisPlan>(R"({"tasks":[],"total_estimated_seconds":0,"explanation":"无"})");
    ASSERT_TRUE(plan) << plan.error();
    // The snake_case key is accepted for reading, but writing the same plan gives the camelCase
    // key again.
    EXPECT_EQ(json::to_text(*plan), R"({"tasks":[],"totalEstimatedSeconds":0,"explanation":"无"})");

    auto report = json::from_text<DiagnosisReport>(R"({"summary":"s","overall_score":60})");
    ASSERT_TRUE(report) << report.error();
    // The three lists are absent from the text and read as empty, so the record equals one that
    // sets just the score and summary. Key order does not matter for reading: summary comes first
    // here.
    EXPECT_EQ(*report, (DiagnosisReport{.overallScore = 60, .summary = "s"}));

    auto finding = json::from_text<Finding>(
        R"({"title":"t","severity":"s","description":"d","related_metrics":["loss"]})");
    ASSERT_TRUE(finding) << finding.error();
    EXPECT_EQ(finding->relatedMetrics, std::vector<std::string>{"loss"});
    EXPECT_TRUE(finding->evidence.empty());

    // Lists handed over by the model are read from JSON values with the same second keys.
    auto recommendations = json::from_value<std::vector<Recommendation>>(
        Json::parse(R"([{"title":"t","description":"d","priority":"p","action_id":"renew_ip","extra":1}])"));
    ASSERT_TRUE(recommendations) << recommendations.error();
    // The size is asserted first because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(recommendations->size(), 1u);
    EXPECT_EQ(recommendations->front().actionId, "renew_ip");
    EXPECT_EQ(recommendations->front().difficulty, "");
}

TEST(DiagnosisRecords, ReadErrors) {
    using pathlyra::testing::expect_read_errors;
    // The column is where the reader stopped. Both spellings fill one member, so the duplicate is
    // reported at column 63, the closing quote of the second key, and under the camelCase name. A
    // missing member shows up at the closing brace of its own object: column 57 ends the inner
    // task, not the plan.
    expect_read_errors<DiagnosisPlan>({
        {R"({"tasks":[],"totalEstimatedSeconds":1,"total_estimated_seconds":1,"explanation":""})",
         "duplicate field `totalEstimatedSeconds` at line 1 column 63"},
        {R"({"tasks":[],"totalEstimatedSeconds":1})", "missing field `explanation` at line 1 column 38"},
        {R"({"tasks":[],"totalEstimatedSeconds":1,"explanation":null})",
         "invalid type: null, expected a string at line 1 column 56"},
        {R"({"tasks":[{"type":"t","reason":"r","estimated_seconds":3}],"totalEstimatedSeconds":1,"explanation":""})",
         "missing field `params` at line 1 column 57"},
        {R"([[],1])", "invalid length 2, expected struct DiagnosisPlan with 3 elements at line 1 column 6"},
    });
    expect_read_errors<DiagnosisReport>(
        {{R"({"summary":"s"})", "missing field `overallScore` at line 1 column 15"}});
    expect_read_errors<Finding>({
        {R"({"title":"t","severity":"s","description":"d","relatedMetrics":[],"related_metrics":[]})",
         "duplicate field `relatedMetrics` at line 1 column 83"},
    });
}

TEST(DiagnosisRecords, ListReadErrorsFromValues) {
    struct Case {
        const char* value;
        const char* error;
    };
    // A record may also be given as an array in member order. Recommendation has five members, so
    // six elements are too many and two are too few, and the two cases have different messages.
    // Optional members do not shorten the expected length in the message.
    const Case cases[] = {
        {R"([["t","d","p","easy",null,"extra"]])", "invalid length 6, expected fewer elements in array"},
        {R"([["t","d"]])", "invalid length 2, expected struct Recommendation with 5 elements"},
        {R"([{"title":"t","description":"d"}])", "missing field `priority`"},
        {R"({"title":"t"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto read = json::from_value<std::vector<Recommendation>>(Json::parse(c.value));
        ASSERT_FALSE(read) << c.value;
        EXPECT_EQ(read.error(), c.error) << c.value;
    }
    // Finding has six members, so the seventh element, 1, is the one refused.
    auto findings = json::from_value<std::vector<Finding>>(Json::parse(R"([["t","s","d",[],"",[],1]])"));
    ASSERT_FALSE(findings);
    EXPECT_EQ(findings.error(), "invalid length 7, expected fewer elements in array");
}

}  // namespace
