#include "ai/chat/chat_turn.hpp"

#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <stop_token>

#include "ai/chat/chat_history.hpp"
#include "ai/chat/message_builders.hpp"
#include "ai/tools/tool_answers.hpp"
#include "command/declare.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

namespace {

std::optional<std::string> string_member(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::vector<records::ToolCall>> stored_tool_calls(const json::Json& message) {
    auto text = string_member(message, "toolCallsJson");
    if (!text) return std::nullopt;
    auto calls = json::from_text<std::vector<records::ToolCall>>(*text);
    if (!calls) return std::nullopt;
    return std::move(*calls);
}

bool has_role(const json::Json& message, std::string_view role) {
    return string_member(message, "role") == std::optional<std::string>(role);
}

records::ChatMessage to_chat_message(const json::Json& stored) {
    records::ChatMessage message;
    message.role = string_member(stored, "role").value_or("user");
    message.content = string_member(stored, "content");
    message.tool_calls = stored_tool_calls(stored);
    message.tool_call_id = string_member(stored, "toolCallId");
    message.name = string_member(stored, "toolName");
    return message;
}

void send(EventBus& events, const ChatStreamEvent& event) {
    (void)events.emit(kAiChatChunkEvent, event);  // a failed emission is not the turn's failure
}

ChatStreamEvent event_for(const std::string& session_id) {
    ChatStreamEvent event;
    event.sessionId = session_id;
    return event;
}

}  // namespace

std::vector<json::Json> select_chat_history(const std::vector<json::Json>& stored, std::size_t max_count) {
    std::vector<json::Json> window = chat::pick_chat_history(stored, max_count);
    std::ranges::reverse(window);
    // Answers whose calling message was cut off open the window: they answer nothing the service can see.
    auto first_kept = std::ranges::find_if(window, [](const json::Json& m) { return !has_role(m, "tool"); });
    window.erase(window.begin(), first_kept);

    std::vector<json::Json> kept;
    for (std::size_t i = 0; i < window.size(); ++i) {
        const json::Json& message = window[i];
        auto calls = has_role(message, "assistant") ? stored_tool_calls(message) : std::nullopt;
        if (!calls || calls->empty()) {
            kept.push_back(message);
            continue;
        }
        // The answers follow their call directly; a call with an answer missing goes with its answers.
        std::size_t end = i + 1;
        std::set<std::string> answered;
        while (end < window.size() && has_role(window[end], "tool")) {
            if (auto id = string_member(window[end], "toolCallId")) answered.insert(*id);
            ++end;
        }
        bool complete =
            std::ranges::all_of(*calls, [&](const auto& call) { return answered.contains(call.id); });
        if (complete)
            for (std::size_t j = i; j < end; ++j) kept.push_back(window[j]);
        i = end - 1;
    }
    return kept;
}

KindedStatus run_chat_turn(const std::string& session_id, const std::string& question,
                           const ApiClient& client, const AiSettings& settings,
                           const tools::ToolRegistry& registry, const tools::ToolContext& context,
                           store::DataStoreState& store, EventBus& events,
                           std::chrono::milliseconds tool_call_limit) {
    if (auto stored = store::insert_ai_message(store, message_row(session_id, "user", question)); !stored)
        return stored;
    auto session = store::load_ai_session(store, session_id);
    if (!session) return fail(session.error());
    std::string report = session->session.reportJson.value_or("{}");

    std::vector<records::ChatMessage> outgoing{chat_message("system", chat_system_prompt(report))};
    std::vector<json::Json> stored_messages;
    for (const auto& message : session->messages) stored_messages.push_back(json::to_value(message));
    for (const auto& message : select_chat_history(stored_messages, settings.maxChatMessages))
        outgoing.push_back(to_chat_message(message));

    auto on_content = [&](std::string_view piece) {
        ChatStreamEvent event = event_for(session_id);
        event.content = std::string(piece);
        send(events, event);
    };
    AskModel ask = [&](const std::vector<records::ChatMessage>& conversation,
                       const std::optional<std::vector<json::Json>>& tools) -> Kinded<ModelReply> {
        auto answer = client.chat_completion_stream(conversation, tools, on_content);
        if (!answer) return fail(answer.error());
        ModelReply reply{std::move(answer->content), std::nullopt};
        if (tools && !answer->tool_calls.empty()) {
            reply.tool_calls = std::move(answer->tool_calls);
            // Beside tool calls an empty text is sent and stored as none.
            if (reply.content->empty()) reply.content.reset();
        }
        return reply;
    };
    ToolLoop loop;
    loop.max_tool_rounds = settings.maxToolRounds;
    loop.answer_now_text = kAnswerNowText;
    loop.round.session_id = session_id;
    loop.round.call_limit = tool_call_limit;
    loop.round.admitted = [&context] { return context.app.still_admitted(); };
    loop.round.on_call = [&](const records::ToolCall& call) {
        ChatStreamEvent announced = event_for(session_id);
        announced.toolCall = ToolCallInfo{call.function.name, call.function.arguments};
        send(events, announced);
    };
    loop.round.summarize = [](const records::ToolCall& call, const json::Json&) {
        return std::string(kToolDonePrefix) + call.function.name;
    };
    loop.round.on_result = [&](const records::ToolCall& call, const std::string& summary) {
        ChatStreamEvent finished = event_for(session_id);
        finished.toolResult = ToolResultSummary{call.function.name, summary};
        send(events, finished);
    };
    auto answered = run_tool_loop(registry, context, store, loop, ask, outgoing);
    if (!answered) return fail(answered.error());
    return {};
}

void install_chat_turn(command::Registry& registry, const ClientLimits& limits) {
    using namespace command;
    using enum command::Mode;
    auto turns = std::make_shared<ChatTurnsState>();
    registry.states().add(turns);
    registry.add_run_slot(std::shared_ptr<RunSlot>(turns, &turns->answers));
    // A second question while the session's previous one is answered: the page takes back what it showed.
    registry.declare_error_kind(ErrorKind::busy);
    declare_service_error_kinds(registry);
    add(registry, "ai_chat", async, handle(), state<store::DataStoreState>("store"),
        state<AiSecretsState>("creds"), arg<std::string>("sessionId"), arg<std::string>("userMessage"),
        [limits, turns](const Handle& handle, store::DataStoreState& store, AiSecretsState& creds,
                        const std::string& session_id, const std::string& question) -> KindedStatus {
            AiSettings settings = load_ai_settings(store, creds);
            KindedStatus turn;
            {
                const std::optional<RunSlot::Run> answer = turns->answers.begin_alongside_holding(session_id);
                if (!answer) return fail(ErrorKind::busy, std::string(kTurnRunningText));
                // The stream and the tool running stop the moment the login the turn runs under ends.
                std::stop_callback login_ended(handle.ended(), [&answer] { answer->stop(); });
                // The key goes out only while the login that let the turn in still holds.
                auto client = create_api_client(settings, limits, answer->stop_token(),
                                                [handle] { return handle.still_admitted(); });
                if (!client) return fail(client.error());
                // A key handed over while the turn runs (a refresh) is the one its next request carries.
                client->follow_credentials([&creds] { return snapshot_credentials(creds); });
                tools::ToolRegistry tool_registry = tools::build_tool_registry();
                auto session = store::load_ai_session(store, session_id);
                if (!session) return fail(session.error());
                const std::string scene = std::move(session->session.scene);
                tools::ToolContext context{handle, store, session_id, scene, answer->stop_token()};
                // A tool call may run as long as an answer may stream, no longer.
                turn = run_chat_turn(session_id, question, *client, settings, tool_registry, context, store,
                                     handle.events(), limits.stream_ceiling);
            }
            if (!turn) {
                log::info("chat turn ended: {}", turn.error().text);
                return turn;
            }
            // The session's run ended with the block above, so the session is free before its end is told: a
            // question asked the moment the window hears "done" is taken, not refused as the previous one
            // still running.
            ChatStreamEvent done = event_for(session_id);
            done.done = true;
            send(handle.events(), done);
            return turn;
        });
    add_event<ChatStreamEvent>(registry, kAiChatChunkEvent);
}

}  // namespace pathlyra::ai
