/*
 * Turns plans and reports into JSON and back, and prepares loosely formatted model output for the
 * strict readers. The parse and write functions hand over to the JSON library, with the record
 * type deciding what is accepted. extract_json_block narrows a reply to the part worth parsing
 * without checking that it is JSON, so the parser that follows reports bad input. The functions
 * share no state and can be called in any order.
 */
#include "ai/diagnosis/documents.hpp"

#include "core/json/json.hpp"
#include "core/text/unicode_case.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonFence = "```json";

// The trimmed text between the fence that ends at `open_end` and the next fence, if there is one.
std::optional<std::string> fenced_after(std::string_view reply, std::size_t open_end) {
    // The search starts behind the opening fence, otherwise that fence would be found as its own
    // end.
    std::size_t close = reply.find(kFence, open_end);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(text::trim(reply.substr(open_end, close - open_end)));
}

}  // namespace

Result<records::DiagnosisPlan> parse_diagnosis_plan(std::string_view text) {
    return json::from_text<records::DiagnosisPlan>(text);
}

Result<records::DiagnosisReport> parse_diagnosis_report(std::string_view text) {
    return json::from_text<records::DiagnosisReport>(text);
}

Result<records::DiagnosisReport> diagnosis_report_from_value(const json::Json& value) {
    return json::from_value<records::DiagnosisReport>(value);
}

std::string write_diagnosis_plan_json(const records::DiagnosisPlan& plan) {
    return json::to_text(plan);
}

json::Json diagnosis_plan_to_value(const records::DiagnosisPlan& plan) {
    return json::to_value(plan);
}

std::string write_diagnosis_report_json(const records::DiagnosisReport& report) {
    return json::to_text(report);
}

std::string extract_json_block(std::string_view reply) {
    // A reply cut off before its closing fence yields nothing here and falls through to the braces
    // below.
    if (std::size_t json_fence = reply.find(kJsonFence); json_fence != std::string_view::npos)
        if (auto inside = fenced_after(reply, json_fence + kJsonFence.size())) return std::move(*inside);
    if (std::size_t fence = reply.find(kFence); fence != std::string_view::npos)
        if (auto inside = fenced_after(reply, fence + kFence.size())) return std::move(*inside);
    std::size_t first = reply.find('{');
    std::size_t last = reply.rfind('}');
    // Text around the braces is dropped: `Plan: {"a":1} ok` gives `{"a":1}`. The comparison
    // rejects a reply such as `} {`, where the length would underflow.
    if (first != std::string_view::npos && last != std::string_view::npos && last > first)
        return std::string(reply.substr(first, last - first + 1));
    return std::string(reply);
}

std::string snake_to_camel(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    bool upper_next = false;
    for (std::size_t pos = 0; pos < key.size();) {
        // Runs collapse and a trailing one vanishes: "task__type_" becomes "taskType", and a
        // leading one counts too, so "_id" becomes "Id".
        if (key[pos] == '_') {
            upper_next = true;
            ++pos;
            continue;
        }
        text::Utf8Char c = text::decode_utf8_at(key, pos);
        // Bytes that do not decode report length 0; they are copied singly and unchanged, which
        // keeps the loop advancing.
        std::size_t length = c.length == 0 ? 1 : c.length;
        std::string_view piece = key.substr(pos, length);
        if (upper_next && c.length != 0)
            out += text::to_upper(piece);
        else
            out += piece;
        upper_next = false;
        pos += length;
    }
    return out;
}

json::Json camelize_json_keys(const json::Json& value) {
    if (value.is_array()) {
        json::Json converted = json::Json::array();
        for (const auto& element : value) converted.push_back(camelize_json_keys(element));
        return converted;
    }
    if (value.is_object()) {
        json::Json converted = json::Json::object();
        // Assignment through the key lets a later member overwrite an earlier one, as when "a_b"
        // and "aB" both become "aB".
        for (const auto& [key, member] : value.items())
            converted[snake_to_camel(key)] = camelize_json_keys(member);
        return converted;
    }
    return value;
}

}  // namespace pathlyra::ai::diagnosis
