/*
 * Plain structs for the plan and the report, each with a `json_record` table that ties JSON keys
 * to members. The `type_identity` argument carries no data and only selects the overload for a
 * type. The outer records hold lists of the inner ones, so reading a plan or a report applies the
 * inner tables as well. Nothing here checks ranges or allowed words.
 */
#pragma once
// The diagnosis plan and report the model proposes. Readers also take the snake_case keys a model tends to
// answer with; writers always use the declared camelCase keys. A value of the wrong kind is refused as
// expecting the record with its element count.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace pathlyra::records {

// `params` stays raw JSON, so this record sets no rule for its shape.
struct PlanTask {
    std::string type;
    std::string reason;
    json::Json params;
    std::uint32_t estimatedSeconds = 0;
    bool operator==(const PlanTask&) const = default;
};

constexpr auto json_record(std::type_identity<PlanTask>) {
    using namespace pathlyra::json;
    using R = PlanTask;
    // Both `estimatedSeconds` and `estimated_seconds` fill the same member; the one-word keys need
    // no second spelling. The count in type errors is 4 here and changes with each field added.
    return record<R>("PlanTask", field("type", &R::type), field("reason", &R::reason),
                     field("params", &R::params),
                     field("estimatedSeconds", &R::estimatedSeconds).also("estimated_seconds"))
        .with_count_in_type_errors();
}

// The total is the model's own figure and is not derived from the tasks: tasks of 30 and 20
// seconds beside a total of 60 leave it at 60.
struct DiagnosisPlan {
    std::vector<PlanTask> tasks;
    std::uint32_t totalEstimatedSeconds = 0;
    std::string explanation;
    bool operator==(const DiagnosisPlan&) const = default;
};

constexpr auto json_record(std::type_identity<DiagnosisPlan>) {
    using namespace pathlyra::json;
    using R = DiagnosisPlan;
    return record<R>(
               "DiagnosisPlan", field("tasks", &R::tasks),
               field("totalEstimatedSeconds", &R::totalEstimatedSeconds).also("total_estimated_seconds"),
               field("explanation", &R::explanation))
        .with_count_in_type_errors();
}

// `severity` is free text, so code that branches on it must cope with unknown words.
struct Finding {
    std::string title;
    std::string severity;
    std::string description;
    std::vector<std::string> evidence;
    std::string impact;
    std::vector<std::string> relatedMetrics;
    bool operator==(const Finding&) const = default;
};

constexpr auto json_record(std::type_identity<Finding>) {
    using namespace pathlyra::json;
    using R = Finding;
    // A finding with just title, severity and description can be read; the other three then become
    // empty.
    return record<R>("Finding", field("title", &R::title), field("severity", &R::severity),
                     field("description", &R::description),
                     field("evidence", &R::evidence).empty_when_missing(),
                     field("impact", &R::impact).empty_when_missing(),
                     field("relatedMetrics", &R::relatedMetrics).empty_when_missing().also("related_metrics"))
        .with_count_in_type_errors();
}

struct Recommendation {
    std::string title;
    std::string description;
    std::string priority;
    std::string difficulty;
    std::optional<std::string> actionId;
    bool operator==(const Recommendation&) const = default;
};

constexpr auto json_record(std::type_identity<Recommendation>) {
    using namespace pathlyra::json;
    using R = Recommendation;
    // A missing `difficulty` turns into an empty string, whereas `actionId` is optional and can
    // tell an absent id from an empty one.
    return record<R>("Recommendation", field("title", &R::title), field("description", &R::description),
                     field("priority", &R::priority),
                     field("difficulty", &R::difficulty).empty_when_missing(),
                     field("actionId", &R::actionId).also("action_id"))
        .with_count_in_type_errors();
}

// The score is a double, so 72.5 keeps its fraction, and equality compares it exactly.
struct DiagnosisReport {
    double overallScore = 0;
    std::string summary;
    std::vector<Finding> findings;
    std::vector<Recommendation> recommendations;
    std::vector<std::string> highlights;
    bool operator==(const DiagnosisReport&) const = default;
};

constexpr auto json_record(std::type_identity<DiagnosisReport>) {
    using namespace pathlyra::json;
    using R = DiagnosisReport;
    // `{"overall_score": 72, "summary": "ok"}` is enough for a report: the three lists come out
    // empty. A new field that models may leave out needs `empty_when_missing` too, or reports
    // without it may be refused.
    return record<R>("DiagnosisReport", field("overallScore", &R::overallScore).also("overall_score"),
                     field("summary", &R::summary), field("findings", &R::findings).empty_when_missing(),
                     field("recommendations", &R::recommendations).empty_when_missing(),
                     field("highlights", &R::highlights).empty_when_missing())
        .with_count_in_type_errors();
}

}  // namespace pathlyra::records
