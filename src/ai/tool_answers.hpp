#pragma once
// The tool calls of one model reply answered, the one way the chat and the diagnosis both answer them: each
// tool run through the registry, its answer stored as the session's tool message and added to the
// conversation. A reply is hostile input: only its first kMaxToolCallsPerReply calls run.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_records.hpp"
#include "ai/tools/tool.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

inline constexpr std::size_t kMaxToolCallsPerReply = 16;
// The answer each call past the first kMaxToolCallsPerReply gets, in the conversation only.
inline constexpr std::string_view kToolCallNotRunText = "一次回复中的工具调用过多，这个调用没有执行。";

// The tool's result, or {"error": why}; arguments that are not JSON read as none.
json::Json answer_tool_call(const tools::ToolRegistry& registry, const records::ToolCall& call,
                            const tools::ToolContext& context);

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
};

// Runs calls_to_run(calls) one after the other, storing each answer and adding it to `conversation`, then
// answers every further call with kToolCallNotRunText in the conversation, in the order given.
Status answer_tool_calls(const tools::ToolRegistry& registry, const tools::ToolContext& context,
                         store::DataStoreState& store, const std::vector<records::ToolCall>& calls,
                         const ToolRound& round, std::vector<records::ChatMessage>& conversation);

}  // namespace pathlyra::ai
