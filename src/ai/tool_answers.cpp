/*
 * Runs one tool call a model asked for and records what came of it. A failed tool still yields
 * JSON the model can read, while a failure to store goes back to the caller as the returned
 * Status.
 */
#include "ai/tool_answers.hpp"

#include "ai/message_builders.hpp"

namespace pathlyra::ai {

json::Json answer_tool_call(const tools::ToolRegistry& registry, const records::ToolCall& call,
                            const tools::ToolContext& context) {
    // Text that does not parse becomes an empty object, so the tool still runs and applies its own
    // handling of absent arguments.
    auto arguments = json::parse(call.function.arguments);
    auto outcome = tools::dispatch_tool_call(registry, call.function.name,
                                             arguments ? std::move(*arguments) : json::Json::object(), context);
    if (outcome) return std::move(*outcome);
    json::Json failed = json::Json::object();
    failed["error"] = outcome.error();
    return failed;
}

Status record_tool_answer(store::DataStoreState& store, const std::string& session_id,
                          const records::ToolCall& call, std::string content, std::string summary,
                          std::vector<records::ChatMessage>& conversation) {
    store::AiMessageRow row = message_row(session_id, "tool", content);
    row.tool_name = call.function.name;
    row.tool_call_id = call.id;
    row.tool_response_summary = std::move(summary);
    // Stored before it joins the conversation, so a failed insert leaves the conversation
    // unchanged. The row is built first because content is moved away below.
    if (auto stored = store::insert_ai_message(store, row); !stored) return stored;
    records::ChatMessage answered = chat_message("tool", std::move(content));
    answered.tool_call_id = call.id;
    answered.name = call.function.name;
    conversation.push_back(std::move(answered));
    return {};
}

}  // namespace pathlyra::ai
