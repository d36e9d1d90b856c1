#pragma once
// One tool call of the model answered, the one way the chat and the diagnosis both answer it: the tool run
// through the registry, its answer stored as the session's tool message and added to the conversation.
#include <string>
#include <vector>

#include "ai/chat_records.hpp"
#include "ai/tools/tool.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

// The tool's result, or {"error": why}; arguments that are not JSON read as none.
json::Json answer_tool_call(const tools::ToolRegistry& registry, const records::ToolCall& call,
                            const tools::ToolContext& context);

// Stores `content` as the tool message answering `call` (with `summary`) and appends it to `conversation`.
Status record_tool_answer(store::DataStoreState& store, const std::string& session_id,
                          const records::ToolCall& call, std::string content, std::string summary,
                          std::vector<records::ChatMessage>& conversation);

}  // namespace pathlyra::ai
