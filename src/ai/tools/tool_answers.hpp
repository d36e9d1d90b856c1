#pragma once
// The tool calls of the model answered, the one way the chat and the diagnosis both answer them: each tool
// run through the registry, its answer stored as the session's tool message and added to the conversation,
// round after round until the model answers. A reply is hostile input: only its first kMaxToolCallsPerReply
// calls run, and the rounds are bounded.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/service/chat_records.hpp"
#include "ai/tools/tool.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

inline constexpr std::size_t kMaxToolCallsPerReply = 16;
// The answer each call past the first kMaxToolCallsPerReply gets, in the conversation only.
inline constexpr std::string_view kToolCallNotRunText = "一次回复中的工具调用过多，这个调用没有执行。";

// The answer of a call ended by its time limit; the limit in whole seconds stands in the middle.
inline constexpr std::string_view kToolCallCutPrefix = "这个工具运行超过了 ";
inline constexpr std::string_view kToolCallCutSuffix =
    " 秒的时限，已被中止，没有结果。请告诉用户这项检测没有完成，需要时缩小范围后再试。";

// The tool's result, or {"error": why}; arguments that are not JSON read as none. A call still running
// after `limit` (zero: none) is ended through its context's stop and answered with the cut text; the
// context's own stop ends it as well.
json::Json answer_tool_call(const tools::ToolRegistry& registry, const records::ToolCall& call,
                            const tools::ToolContext& context,
                            std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

// The calls of a reply that run: the first kMaxToolCallsPerReply, in the order given. The stored message
// of the reply lists these, so that its stored answers are complete.
std::vector<records::ToolCall> calls_to_run(const std::vector<records::ToolCall>& calls);

struct ToolRound {
    // The session the answers are stored under, and their token count (none: stored NULL).
    std::string session_id;
    std::optional<std::int64_t> tokens_used = 0;
    // Before a call runs (the chat announces it).
    std::function<void(const records::ToolCall&)> on_call;
    // The stored one-line summary of a call's result; after it, the chat announces the result.
    std::function<std::string(const records::ToolCall&, const json::Json&)> summarize;
    std::function<void(const records::ToolCall&, const std::string& summary)> on_result;
    // The most one call may run; zero: no limit.
    std::chrono::milliseconds call_limit{0};
    // Asked before each call and before and after each request of the loop: a failure ends the round or
    // the loop with its error, nothing more run, sent or stored (the login has ended meanwhile).
    std::function<KindedStatus()> admitted;
};

// Runs calls_to_run(calls) one after the other, storing each answer and adding it to `conversation`, then
// answers every further call with kToolCallNotRunText in the conversation, in the order given.
KindedStatus answer_tool_calls(const tools::ToolRegistry& registry, const tools::ToolContext& context,
                               store::DataStoreState& store, const std::vector<records::ToolCall>& calls,
                               const ToolRound& round, std::vector<records::ChatMessage>& conversation);

// One reply of the model as the loop reads it.
struct ModelReply {
    std::optional<std::string> content;
    std::optional<std::vector<records::ToolCall>> tool_calls;  // none: the reply calls no tool
};

// Sends the conversation, offering the tools when definitions are given; its error ends the loop, kind
// and all.
using AskModel = std::function<Kinded<ModelReply>(const std::vector<records::ChatMessage>& conversation,
                                                  const std::optional<std::vector<json::Json>>& tools)>;

// What ends a caller's loop besides the model's answer.
struct ToolLoop {
    std::uint32_t max_tool_rounds = 0;
    // The system message added once the tool rounds are used up, asking for the answer.
    std::string_view answer_now_text;
    // Requests without tools after the rounds are used up, past which a reply still calling tools fails
    // with `no_answer_text`; none: a reply to a request without tools is the answer.
    std::optional<std::uint32_t> requests_after_cap;
    std::string_view no_answer_text;
    // Checked before each request and after it: a stopped loop stores nothing more, not even a reply that
    // came in meanwhile.
    std::stop_token stop;
    std::string_view stopped_text;
    // The rows of the replies and of the answers carry round.session_id and round.tokens_used.
    ToolRound round;
};

// Asks the model and answers its tool calls until a reply is the answer; every reply is stored as an
// "assistant" row (a reply whose calls run lists them) and added to `conversation` when its calls run.
// Returns the answer, already stored.
Kinded<ModelReply> run_tool_loop(const tools::ToolRegistry& registry, const tools::ToolContext& context,
                                 store::DataStoreState& store, const ToolLoop& loop, const AskModel& ask,
                                 std::vector<records::ChatMessage>& conversation);

}  // namespace pathlyra::ai
