// A model's reply as the planner and the analyzer read it: the JSON cut out of it, read as a plan and as a
// report, strictly and through the camelised value. A report read either way writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/diagnosis/documents.hpp"
#include "core/json/json.hpp"

using namespace pathlyra::ai::diagnosis;

namespace {

void round_trip(const pathlyra::records::DiagnosisReport& report) {
    auto again = parse_diagnosis_report(write_diagnosis_report_json(report));
    if (!again) std::abort();
    // NaN never comes out of the reader, so equality holds.
    if (!(*again == report)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    std::string block = extract_json_block(reply);
    if (block.size() > reply.size()) std::abort();
    if (auto plan = parse_diagnosis_plan(block)) {
        auto again = parse_diagnosis_plan(write_diagnosis_plan_json(*plan));
        if (!again || !(*again == *plan)) std::abort();
    }
    if (auto report = parse_diagnosis_report(block)) round_trip(*report);
    if (auto value = pathlyra::json::parse(block))
        if (auto lenient = diagnosis_report_from_value(camelize_json_keys(*value))) round_trip(*lenient);
    return 0;
}
