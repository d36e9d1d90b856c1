/*
 * Produces the report of a diagnosis session. `run_analysis` builds the opening conversation from
 * the session's summary, the passed results and the stored history, lets `run_tool_loop` alternate
 * between the model and the tools, then reads the final text as a report and completes the session
 * with it. Errors on the way return before the session is completed, but an answer that merely
 * cannot be parsed does not count as one: `read_report` puts a fixed report in its place.
 */
#include "ai/diagnosis/analyzer.hpp"

#include <vector>

#include "ai/chat/message_builders.hpp"
#include "ai/diagnosis/documents.hpp"
#include "ai/diagnosis/planner.hpp"
#include "ai/tools/call_args.hpp"
#include "ai/tools/tool.hpp"
#include "ai/tools/tool_answers.hpp"
#include "core/json/json.hpp"
#include "store/ai_sessions.hpp"
#include "store/result_readers.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

// Tries the JSON block as it stands, then once more with its keys turned to camelCase, which also
// catches spellings the records do not list. If both fail, the result is a report with score 50,
// the fallback summary and empty lists, so the caller cannot tell a failure except by that text.
records::DiagnosisReport read_report(const std::string& content) {
    std::string block = extract_json_block(content);
    if (auto strict = parse_diagnosis_report(block)) return std::move(*strict);
    if (auto value = json::parse(block))
        if (auto lenient = diagnosis_report_from_value(camelize_json_keys(*value)))
            return std::move(*lenient);
    records::DiagnosisReport fallback;
    fallback.overallScore = 50;
    fallback.summary = std::string(kFallbackSummaryText);
    return fallback;
}

}  // namespace

// An error text wins over everything else in the result. A count of 120 with granularity "5m"
// gives "返回 120 条数据 (粒度: 5m)"; a count of -1 or 2.5, or a missing granularity, falls through to
// the size.
std::string summarize_tool_result(const json::Json& result) {
    if (result.is_object()) {
        if (auto error = result.find("error"); error != result.end() && error->is_string())
            return "错误: " + error->get<std::string>();
        auto count = result.find("returned_count");
        auto granularity = result.find("actual_granularity");
        // Unsigned counts pass on the first test, so only the others go through the conversion to
        // a signed 64-bit number and the check for a negative value.
        if (count != result.end() && granularity != result.end() && granularity->is_string() &&
            (count->is_number_unsigned() || (count->is_number_integer() && count->get<std::int64_t>() >= 0)))
            return "返回 " + json::dump(*count) + " 条数据 (粒度: " + granularity->get<std::string>() + ")";
    }
    // Counts the bytes of the dumped text, not records or characters; an empty array gives 2.
    return "返回 " + std::to_string(json::dump(result).size()) + " 字节数据";
}

Kinded<records::DiagnosisReport> run_analysis(const command::Handle& app, store::DataStoreState& store,
                                              const AiSettings& settings, const std::string& session_id,
                                              const std::optional<std::string>& diagnostic_results,
                                              const ClientLimits& limits, std::stop_token stop) {
    // The check captures its own copy of the handle, so it does not depend on the caller's
    // reference.
    auto client = create_api_client(settings, limits, stop, [app] { return app.still_admitted(); });
    if (!client) return fail(client.error());
    tools::ToolRegistry tool_registry = tools::build_tool_registry();
    auto session = load_session(store, session_id);
    if (!session) return fail(session.error());
    std::string summary = session->summaryJson.value_or("{}");
    // Refers into `session`, which therefore must not be moved from or replaced before the
    // function ends.
    const std::string& scene = session->scene;
    // A session opened without a window reads the history from the beginning of time.
    std::int64_t start_ms = session->timeRangeStartMs.value_or(0);
    std::int64_t end_ms = session->timeRangeEndMs.value_or(0);
    // A failed history query does not stop the analysis; the model is then given an empty object.
    std::string history = store::query_history_window(store, scene, start_ms, end_ms).value_or("{}");

    std::vector<records::ChatMessage> conversation{
        chat_message("system",
                     build_analyzer_prompt(summary, diagnostic_results, history, scene, store.now_ms())),
        chat_message("user", std::string(kAnalyzeRequestText))};
    tools::ToolContext context{app, store, session_id, scene, stop};
    std::uint32_t tokens = 0;
    // Adds up the tokens of all requests in the enclosing `tokens`: replies of 1200 and 800 store
    // 2000. A reply without usage adds nothing. Only the first choice is used, and its content and
    // calls are moved out of the reply.
    AskModel ask = [&](const std::vector<records::ChatMessage>& messages,
                       const std::optional<std::vector<json::Json>>& tools) -> Kinded<ModelReply> {
        auto reply = client->chat_completion(messages, tools);
        if (!reply) return fail(reply.error());
        if (reply->usage) tokens += reply->usage->total_tokens;  // wraps at 2^32 like the stored count
        if (reply->choices.empty()) return fail(std::string(kNoResponseText));
        records::ChatMessage& answer = reply->choices.front().message;
        return ModelReply{std::move(answer.content), std::move(answer.tool_calls)};
    };
    ToolLoop loop;
    loop.max_tool_rounds = settings.maxToolRounds;
    loop.answer_now_text = kFinalReportRequestText;
    loop.requests_after_cap = kRequestsAfterToolCap;
    loop.no_answer_text = kNoReportText;
    loop.stop = stop;
    loop.stopped_text = kAnalysisStoppedText;
    loop.round.session_id = session_id;
    loop.round.tokens_used = std::nullopt;
    loop.round.call_limit = limits.stream_ceiling;
    loop.round.admitted = [&app] { return app.still_admitted(); };
    loop.round.summarize = [](const records::ToolCall&, const json::Json& result) {
        return summarize_tool_result(result);
    };
    auto answer = run_tool_loop(tool_registry, context, store, loop, ask, conversation);
    if (!answer) return fail(answer.error());
    // Only absent content is refused here; an empty string goes on to `read_report`.
    if (!answer->content) return fail(std::string(kNoReportText));
    records::DiagnosisReport report = read_report(*answer->content);
    // Stores the record written out again, not the model's own text, so the stored report has the
    // declared keys however the model spelled them. If storing fails, the report is not returned
    // either.
    auto completed =
        store::complete_ai_session(store, session_id, write_diagnosis_report_json(report), tokens);
    if (!completed) return fail(completed.error());
    return report;
}

}  // namespace pathlyra::ai::diagnosis
