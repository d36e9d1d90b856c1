// Arbitrary bytes through the strict reader, as a free value and as records. Whatever reads must write
// back and read again to the same thing, on the text path, the value path and the pretty form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "ai/diagnosis/diagnosis_records.hpp"
#include "ai/service/chat_records.hpp"
#include "ai/summary/summary_records.hpp"
#include "core/json/json.hpp"
#include "host/service_records.hpp"

namespace {

namespace json = pathlyra::json;
namespace records = pathlyra::records;

void check(bool condition) {
    if (!condition) std::abort();
}

void round_trip_value(std::string_view text) {
    auto value = json::parse(text);
    if (!value) {
        check(value.error().find(" at line ") != std::string::npos);
        return;
    }
    auto compact = json::parse(json::dump(*value));
    check(compact && *compact == *value);
    auto pretty = json::parse(json::dump_pretty(*value));
    check(pretty && *pretty == *value);
    // An object's member texts each parse to the member's value (the last one for a key given twice).
    auto members = json::object_member_texts(text);
    check(members.has_value() == value->is_object());
    if (!members) return;
    std::map<std::string, json::Json> last;
    for (const auto& [key, member] : *members) {
        auto member_value = json::parse(member);
        check(member_value.has_value());
        last[key] = std::move(*member_value);
    }
    check(last.size() == value->size());
    for (const auto& [key, member_value] : last) check(member_value == value->at(key));
}

template <class T>
void round_trip_record(std::string_view text) {
    auto record = json::from_text<T>(text);
    if (!record) {
        check(record.error().find(" at line ") != std::string::npos);
        return;
    }
    auto from_text = json::from_text<T>(json::to_text(*record));
    check(from_text && *from_text == *record);
    auto from_value = json::from_value<T>(json::to_value(*record));
    check(from_value && *from_value == *record);
    auto from_dumped_value = json::from_text<T>(json::dump(json::to_value(*record)));
    check(from_dumped_value && *from_dumped_value == *record);
}

// A single beyond its range reads as an infinity, which is written as null and cannot be read back.
void round_trip_process_entry(std::string_view text) {
    auto entry = json::from_text<records::ProcessEntry>(text);
    if (entry && !std::isfinite(entry->cpuPct)) {
        check(json::to_value(*entry)["cpuPct"].is_null());
        return;
    }
    round_trip_record<records::ProcessEntry>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip_value(text);
    round_trip_record<records::DiagnosisPlan>(text);
    round_trip_record<records::DiagnosisReport>(text);
    round_trip_record<records::ChatCompletionResponse>(text);
    round_trip_record<records::StreamChunkResponse>(text);
    round_trip_record<records::PsActiveNetworkResult>(text);
    round_trip_record<records::QualityResultResponse>(text);
    round_trip_process_entry(text);
    return 0;
}
