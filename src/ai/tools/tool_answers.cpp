/*
 * Drives the exchange between the model and its tools. run_tool_loop asks for a reply, stores it,
 * and either returns it or passes its calls to answer_tool_calls, which runs them in turn through
 * answer_tool_call and adds the answers to the conversation the next request sends. A row is
 * stored before its message joins the conversation, so a failed insert leaves that message out of
 * both. While a tool runs, a second thread watches the time limit and the admission.
 */
#include "ai/tools/tool_answers.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "ai/chat/message_builders.hpp"
#include "core/run_slot.hpp"

namespace pathlyra::ai {

namespace {

// The id ties the answer to its call, which matters when one reply calls the same tool twice.
records::ChatMessage tool_message(const records::ToolCall& call, std::string content) {
    records::ChatMessage answered = chat_message("tool", std::move(content));
    answered.tool_call_id = call.id;
    answered.name = call.function.name;
    return answered;
}

// How often a running call asks whether its admission still holds: a login's expiry has no moment of its
// own that would stop the call (a log-out or another operator's login stops it at once).
constexpr auto kAdmissionCheck = std::chrono::milliseconds(250);

// Rounds up, so a limit of 1500 ms reads as 2 seconds and one below a second does not read as 0.
std::string cut_text(std::chrono::milliseconds limit) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return std::string(kToolCallCutPrefix) + std::to_string(seconds) + std::string(kToolCallCutSuffix);
}

}  // namespace

json::Json answer_tool_call(const tools::ToolRegistry& registry, const records::ToolCall& call,
                            const tools::ToolContext& context, std::chrono::milliseconds limit) {
    auto arguments = json::parse(call.function.arguments);
    // The tool gets a stop source of its own because three things may end it: the caller's stop,
    // the time limit and a lost admission. The callback below forwards the caller's stop, at once
    // if it was already requested.
    std::stop_source cut;
    tools::ToolContext bounded = context;
    bounded.stop = cut.get_token();
    std::stop_callback caller_ended(context.stop, [&cut] { cut.request_stop(); });
    std::atomic<bool> timed_out = false;
    // Declared after the cut and the flag it refers to, so that it is joined before they are
    // destroyed, even when an exception leaves the function.
    std::jthread watch([&cut, &timed_out, &context, limit](std::stop_token finished) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto step = kAdmissionCheck;
            if (limit > std::chrono::milliseconds::zero()) {
                // Rounding up keeps a remainder under one millisecond from reading as 0 and ending
                // the call early.
                auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left <= std::chrono::milliseconds::zero()) {
                    timed_out = true;
                    cut.request_stop();
                    return;
                }
                // With a limit of 600 ms the waits are about 250, 250 and 100 ms, so the cut comes
                // at the limit and not at the next admission check.
                step = std::min(step, left);
            }
            if (!wait_for(finished, step)) return;
            if (!context.app.still_admitted()) {
                cut.request_stop();
                return;
            }
        }
    });
    // Blocks until the tool returns: the stop is only a request, which the tool has to notice
    // through its token.
    auto outcome = tools::dispatch_tool_call(
        registry, call.function.name, arguments ? std::move(*arguments) : json::Json::object(), bounded);
    // Joining before the flag is read makes its value final. Without the stop request, the join
    // would wait for the time limit, or for the admission to end when there is no limit.
    watch.request_stop();
    watch.join();
    // A result that arrives despite a late cut still counts. The cut text replaces only an error,
    // and only after a timeout; a call ended for another reason keeps the tool's own error.
    if (outcome) return std::move(*outcome);
    json::Json failed = json::Json::object();
    failed["error"] = timed_out ? cut_text(limit) : outcome.error();
    return failed;
}

// The smaller of the two sizes keeps the end iterator inside the vector: 3 calls give all 3, 20
// give the first 16.
std::vector<records::ToolCall> calls_to_run(const std::vector<records::ToolCall>& calls) {
    return {calls.begin(),
            calls.begin() + static_cast<std::ptrdiff_t>(std::min(calls.size(), kMaxToolCallsPerReply))};
}

KindedStatus answer_tool_calls(const tools::ToolRegistry& registry, const tools::ToolContext& context,
                               store::DataStoreState& store, const std::vector<records::ToolCall>& calls,
                               const ToolRound& round, std::vector<records::ChatMessage>& conversation) {
    for (const auto& call : calls_to_run(calls)) {
        if (round.admitted)
            if (auto admitted = round.admitted(); !admitted) return admitted;
        if (round.on_call) round.on_call(call);
        json::Json value = answer_tool_call(registry, call, context, round.call_limit);
        // Called without a check, unlike the other callbacks, so a round that runs calls must set
        // it.
        std::string summary = round.summarize(call, value);
        // The result is announced before it is stored, so a listener may already have it when the
        // insert fails.
        if (round.on_result) round.on_result(call, summary);
        std::string content = json::dump(value);
        store::AiMessageRow row = message_row(round.session_id, "tool", content);
        row.tool_name = call.function.name;
        row.tool_call_id = call.id;
        row.tool_response_summary = std::move(summary);
        row.tokens_used = round.tokens_used;
        if (auto stored = store::insert_ai_message(store, row); !stored) return stored;
        conversation.push_back(tool_message(call, std::move(content)));
    }
    // The service wants every call answered; these answers are not stored, as their calls are not.
    const std::string not_run = json::dump(json::Json{{"error", std::string(kToolCallNotRunText)}});
    // With 20 calls, indexes 16 to 19 get this answer; with 16 or fewer the loop body does not
    // run.
    for (std::size_t i = kMaxToolCallsPerReply; i < calls.size(); ++i)
        conversation.push_back(tool_message(calls[i], not_run));
    return {};
}

Kinded<ModelReply> run_tool_loop(const tools::ToolRegistry& registry, const tools::ToolContext& context,
                                 store::DataStoreState& store, const ToolLoop& loop, const AskModel& ask,
                                 std::vector<records::ChatMessage>& conversation) {
    const std::vector<json::Json> definitions = tools::list_tool_definitions(registry);
    std::uint32_t rounds = 0;
    std::uint32_t requests_without_tools = 0;
    for (;;) {
        if (loop.stop.stop_requested()) return fail(std::string(loop.stopped_text));
        if (loop.round.admitted)
            if (auto admitted = loop.round.admitted(); !admitted) return fail(admitted.error());
        // With max_tool_rounds at 2, the first two requests offer the tools and the third does
        // not. With requests_after_cap also at 2, calls in the third reply still run, and calls in
        // the fourth end the loop with the no-answer text.
        bool offer_tools = rounds < loop.max_tool_rounds;
        if (!offer_tools) ++requests_without_tools;
        auto reply = ask(conversation, offer_tools ? std::optional(definitions) : std::nullopt);
        // Checked again because the stop may have come during the request. It precedes the reply's
        // own error, so a stopped loop reports the stopped text and not the failure of an
        // interrupted request.
        if (loop.stop.stop_requested()) return fail(std::string(loop.stopped_text));
        if (loop.round.admitted)
            if (auto admitted = loop.round.admitted(); !admitted) return fail(admitted.error());
        if (!reply) return fail(reply.error());
        // Dropping the calls before the row is built keeps them out of storage and makes the reply
        // the answer below.
        if (!offer_tools && !loop.requests_after_cap) reply->tool_calls.reset();

        store::AiMessageRow row = message_row(loop.round.session_id, "assistant", reply->content);
        row.tokens_used = loop.round.tokens_used;
        if (reply->tool_calls) row.tool_calls_json = json::to_text(calls_to_run(*reply->tool_calls));
        if (auto stored = store::insert_ai_message(store, row); !stored) return fail(stored.error());
        if (!reply->tool_calls) return std::move(*reply);
        // Tools were withheld and the model still asks for them: past the bound it has given no answer.
        if (loop.requests_after_cap && requests_without_tools >= *loop.requests_after_cap)
            return fail(std::string(loop.no_answer_text));

        records::ChatMessage asking = chat_message("assistant", reply->content);
        // Carries the full list, unlike the stored row, because the answers that follow cover the
        // calls that were not run too.
        asking.tool_calls = reply->tool_calls;
        conversation.push_back(std::move(asking));
        if (auto answered =
                answer_tool_calls(registry, context, store, *reply->tool_calls, loop.round, conversation);
            !answered)
            return fail(answered.error());
        ++rounds;
        // Holds again after each further round that requests_after_cap lets through, so the
        // instruction is then repeated.
        if (rounds >= loop.max_tool_rounds)
            conversation.push_back(chat_message("system", std::string(loop.answer_now_text)));
    }
}

}  // namespace pathlyra::ai
