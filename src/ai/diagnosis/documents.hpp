#pragma once
// The plan and report as text and values, and cutting the JSON out of a model's reply. The records and
// their strict readers are declared in ai/diagnosis_records.hpp; these are the operations the planner, the
// executor and the analyzer call.
#include <string>
#include <string_view>

#include "ai/diagnosis/diagnosis_records.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace pathlyra::ai::diagnosis {

// The whole text is one document; errors are the JSON reader's with line and column.
Result<records::DiagnosisPlan> parse_diagnosis_plan(std::string_view text);
Result<records::DiagnosisReport> parse_diagnosis_report(std::string_view text);
Result<records::DiagnosisReport> diagnosis_report_from_value(const json::Json& value);

// Compact text in declaration order, or a value (keys in byte order).
std::string write_diagnosis_plan_json(const records::DiagnosisPlan& plan);
json::Json diagnosis_plan_to_value(const records::DiagnosisPlan& plan);
std::string write_diagnosis_report_json(const records::DiagnosisReport& report);

// The part of a reply to read as JSON: the inside of a ```json block, else of the first fenced block (its
// language tag kept), else from the first "{" to the last "}", else the whole reply.
std::string extract_json_block(std::string_view reply);

// "_" dropped and the character after a run of them upper-cased (full Unicode mapping); nothing
// lower-cased.
std::string snake_to_camel(std::string_view key);
// Every object key at every depth through snake_to_camel; of two keys that meet, the later in byte order
// wins.
json::Json camelize_json_keys(const json::Json& value);

}  // namespace pathlyra::ai::diagnosis
