#pragma once
// One question of the staff member within an AI session: the question is stored, the conversation is
// streamed to the chat-completions service, the tools the model asks for run round after round, and every
// message is stored; the interface follows the turn through "ai-chat-chunk".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ai/prompts/chat_prompt.hpp"
#include "ai/service/ai_settings.hpp"
#include "ai/service/api_client.hpp"
#include "ai/tools/tool.hpp"
#include "command/registry.hpp"
#include "core/json/record.hpp"
#include "core/run_slot.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kAiChatChunkEvent = "ai-chat-chunk";
inline constexpr std::string_view kSessionNotFoundText = "Session not found";
inline constexpr std::string_view kToolDonePrefix = "已执行 ";
// Two turns of one session would interleave their stored messages.
inline constexpr std::string_view kTurnRunningText = "该会话的上一个问题仍在回答中，请等它结束后再提问。";

struct ToolCallInfo {
    std::string name;
    std::string arguments;
};

constexpr auto json_record(std::type_identity<ToolCallInfo>) {
    using namespace pathlyra::json;
    return record<ToolCallInfo>("ToolCallInfo", field("name", &ToolCallInfo::name),
                                field("arguments", &ToolCallInfo::arguments));
}

struct ToolResultSummary {
    std::string name;
    std::string summary;
};

constexpr auto json_record(std::type_identity<ToolResultSummary>) {
    using namespace pathlyra::json;
    return record<ToolResultSummary>("ToolResultSummary", field("name", &ToolResultSummary::name),
                                     field("summary", &ToolResultSummary::summary));
}

// Payload of "ai-chat-chunk": exactly one of content, toolCall, toolResult or done per event.
struct ChatStreamEvent {
    std::string sessionId;
    std::optional<std::string> content;
    std::optional<ToolCallInfo> toolCall;
    std::optional<ToolResultSummary> toolResult;
    bool done = false;
    std::optional<std::string> error;
};

constexpr auto json_record(std::type_identity<ChatStreamEvent>) {
    using namespace pathlyra::json;
    using E = ChatStreamEvent;
    return record<E>("ChatStreamEvent", field("sessionId", &E::sessionId), field("content", &E::content),
                     field("toolCall", &E::toolCall), field("toolResult", &E::toolResult),
                     field("done", &E::done), field("error", &E::error));
}

// The turns' runs, each holding its session: the program's end cuts every answer short.
struct ChatTurnsState {
    RunSlot answers;
};

// The stored messages sent back as history: the newest `max_count` that are not "system" messages, oldest
// first, without tool answers whose call lies outside the window and without a call whose answers are not
// all stored (either would make the service refuse every later turn of the session).
std::vector<json::Json> select_chat_history(const std::vector<json::Json>& stored, std::size_t max_count);

// The turn proper, after the command has built the client, the registry and the context. The gates that
// let the command in (context.app) are asked again before every request and every tool call; one tool call
// runs `tool_call_limit` at most (zero: no limit). The turn's "done" event is the command's, sent once the
// session is free for the next question.
KindedStatus run_chat_turn(const std::string& session_id, const std::string& question,
                           const ApiClient& client, const AiSettings& settings,
                           const tools::ToolRegistry& registry, const tools::ToolContext& context,
                           store::DataStoreState& store, EventBus& events,
                           std::chrono::milliseconds tool_call_limit = std::chrono::milliseconds::zero());

// The command `ai_chat` and its event.
void install_chat_turn(command::Registry& registry, const ClientLimits& limits);

}  // namespace pathlyra::ai
