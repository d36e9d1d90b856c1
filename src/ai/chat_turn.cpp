/*
 * Carries one question of a chat session from the `ai_chat` command to the stored answer. The
 * command claims the session, builds the client and the tool registry, and hands over to
 * `run_chat_turn`, which stores the question, reloads the session and loops between the service
 * and the tools. The conversation lives twice during a turn: as rows in the store, from which the
 * next turn rebuilds its history, and as `outgoing`, which is sent whole with each request. Rows
 * must be stored in the order the messages arise, since `select_chat_history` pairs calls and
 * answers by their position.
 */
#include "ai/chat_turn.hpp"

#include <map>
#include <ranges>

#include "ai/chat_history.hpp"
#include "ai/message_builders.hpp"
#include "ai/tool_answers.hpp"
#include "command/declare.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

namespace {

// Gives nothing for a non-object, a missing key or a value of another kind, null included, so
// callers can read stored messages without checking them first.
std::optional<std::string> string_member(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The calls are stored as JSON text inside a string member and so are parsed a second time here.
// Unreadable text gives nothing, as if the message had no calls; a stored "[]" gives an empty
// list, which callers must test for separately.
std::optional<std::vector<records::ToolCall>> stored_tool_calls(const json::Json& message) {
    auto text = string_member(message, "toolCallsJson");
    if (!text) return std::nullopt;
    auto calls = json::from_text<std::vector<records::ToolCall>>(*text);
    if (!calls) return std::nullopt;
    return std::move(*calls);
}

// A message without a role compares as an empty optional and therefore matches no role.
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

// Works in two steps on the window once it is turned oldest first: tool answers at its front are
// cut, then each assistant message with calls is judged together with the tool messages behind it
// and is kept or dropped as one group.
std::vector<json::Json> select_chat_history(const std::vector<json::Json>& stored, std::size_t max_count) {
    std::vector<json::Json> window = helpers::pick_chat_history(stored, max_count);
    std::ranges::reverse(window);
    // Answers whose calling message was cut off open the window: they answer nothing the service can see.
    auto first_kept = std::ranges::find_if(window, [](const json::Json& m) { return !has_role(m, "tool"); });
    // When the window holds nothing but tool answers, `first_kept` is the end and the history
    // becomes empty.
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
        // A set of ids, so the answers may stand in any order and a repeated answer counts once.
        std::set<std::string> answered;
        while (end < window.size() && has_role(window[end], "tool")) {
            if (auto id = string_member(window[end], "toolCallId")) answered.insert(*id);
            ++end;
        }
        // With calls a and b at index 3 and their answers at 4 and 5, `end` is 6 and messages 3 to
        // 5 are kept. If only a's answer was stored, `end` is 5, b is not found, and messages 3
        // and 4 are both dropped. A turn that broke off while its tools ran can leave such a
        // group.
        bool complete =
            std::ranges::all_of(*calls, [&](const auto& call) { return answered.contains(call.id); });
        if (complete)
            for (std::size_t j = i; j < end; ++j) kept.push_back(window[j]);
        // The loop's own increment then lands on `end`, the first message after the group.
        i = end - 1;
    }
    return kept;
}

// The report is pasted in as it stands, between its heading and the tool list. The tool names in
// the text are written by hand, while the definitions sent with a request come from the registry,
// so a renamed tool has to be changed here too.
std::string chat_system_prompt(std::string_view report_json) {
    std::string prompt =
        "你是 Pathlyra-客户端 的 AI "
        "助手，负责诊断后的对话答疑：根据上次诊断报告和可用工具回答用户关于网络和电脑状态的问题。\n"
        "\n"
        "## 上次诊断报告\n";
    prompt += report_json;
    prompt +=
        "\n"
        "\n"
        "## 可用工具\n"
        "**查询类(不耗时)**\n"
        "- `query_metrics`：查询某段时间的时延、测速、系统资源原始数据\n"
        "- `query_trace_history`：查询历史路由追踪与精准探测摘要\n"
        "- `query_optical_history`：查询历史光网质态数据\n"
        "- `query_live_history`：查询历史直播推流抓包数据\n"
        "- `realtime_snapshot`：读取当前 CPU 与内存占用\n"
        "**操作类(可能改变本地状态,需用户确认)**\n"
        "- `suggest_remediation`：提出修复建议；建议只展示在界面上，用户确认后才会执行\n"
        "**主动探测类(耗时,会消耗网络)**\n"
        "- `run_speed_test`：执行一次测速（约 30 秒）\n"
        "- `run_latency_test`：对用户指定的网站测试时延、抖动和丢包\n"
        "- `run_route_trace`：对用户指定的地址执行路由追踪\n"
        "\n"
        "## 使用策略\n"
        "1. 报告里已有答案时，直接根据报告回答，不调用工具。\n"
        "2. 问当前状态时，用 `realtime_snapshot`。\n"
        "3. 问历史或某段时间时，选合适的查询工具并给出时间范围。\n"
        "4. 怀疑某个时刻出过问题时，用 `query_metrics` 查询那段时间。\n"
        "5. 诊断过去很久后问问题是否还在时，执行一次 `run_*` 测量，并先告诉用户大约需要多长时间。\n"
        "6. 问如何修复而报告没有给出办法时，可以用 `suggest_remediation` "
        "提出候选动作，并告诉用户需要在界面上确认后才会执行。\n"
        "\n"
        "## 回答风格\n"
        "- 用中文回答。\n"
        "- 专业但通俗，技术术语第一次出现时用一句话通俗解释。\n"
        "- 引用数据时给出具体数值。\n"
        "- 数据不足时直接说明，并建议再做一次测试，不要猜测。\n";
    return prompt;
}

// Sends at most `maxToolRounds` + 1 requests. With a limit of 2, the first two requests offer
// tools and the third does not, so its text ends the turn whatever it holds; with 0 the first
// request is already the last. An error returns at once and leaves the rows stored so far in
// place.
Status run_chat_turn(const std::string& session_id, const std::string& question, const ApiClient& client,
                     const AiSettings& settings, const tools::ToolRegistry& registry,
                     const tools::ToolContext& context, store::DataStoreState& store, EventBus& events) {
    // Must come before the session is loaded: the question reaches `outgoing` only as part of the
    // reloaded messages.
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

    const std::vector<json::Json> definitions = tools::list_tool_definitions(registry);
    std::uint32_t rounds = 0;
    // Pieces reach the interface as they arrive, before the request is known to succeed. If the
    // stream then fails, the text already shown has no stored row.
    auto on_content = [&](std::string_view piece) {
        ChatStreamEvent event = event_for(session_id);
        event.content = std::string(piece);
        send(events, event);
    };
    for (;;) {
        bool offer_tools = rounds < settings.maxToolRounds;
        auto answer = client.chat_completion_stream(
            outgoing, offer_tools ? std::optional(definitions) : std::nullopt, on_content);
        if (!answer) return fail(answer.error());
        // Calls in an answer that was offered no tools are ignored and only its text is stored;
        // without the first condition the loop would have no upper bound.
        if (!offer_tools || answer->tool_calls.empty()) {
            // Stored before the done event, so whoever reloads the session on that event finds the
            // answer there.
            auto stored =
                store::insert_ai_message(store, message_row(session_id, "assistant", answer->content));
            if (!stored) return stored;
            ChatStreamEvent done = event_for(session_id);
            done.done = true;
            send(events, done);
            return {};
        }

        // Text given beside the calls is kept; an empty text is sent and stored as no content
        // instead of an empty string.
        records::ChatMessage asking = chat_message("assistant", std::nullopt);
        if (!answer->content.empty()) asking.content = answer->content;
        asking.tool_calls = answer->tool_calls;
        store::AiMessageRow asking_row = message_row(session_id, "assistant", asking.content);
        asking_row.tool_calls_json = json::to_text(calls_to_run(answer->tool_calls));
        // The calling row has to be in the store before the tools run, because the history expects
        // a call's answers directly behind it.
        if (auto stored = store::insert_ai_message(store, asking_row); !stored) return stored;
        outgoing.push_back(std::move(asking));
        ToolRound round;
        round.session_id = session_id;
        round.on_call = [&](const records::ToolCall& call) {
            ChatStreamEvent announced = event_for(session_id);
            announced.toolCall = ToolCallInfo{call.function.name, call.function.arguments};
            send(events, announced);
        };
        round.summarize = [](const records::ToolCall& call, const json::Json&) {
            return std::string(kToolDonePrefix) + call.function.name;
        };
        round.on_result = [&](const records::ToolCall& call, const std::string& summary) {
            ChatStreamEvent finished = event_for(session_id);
            finished.toolResult = ToolResultSummary{call.function.name, summary};
            send(events, finished);
        };
        if (auto answered = answer_tool_calls(registry, context, store, answer->tool_calls, round, outgoing);
            !answered)
            return answered;
        ++rounds;
        // Reached once per turn at most: the same count switches the tools off for the next
        // request, and that request ends the loop.
        if (rounds >= settings.maxToolRounds)
            outgoing.push_back(chat_message("system", std::string(kAnswerNowText)));
    }
}

void install_chat_turn(command::Registry& registry, const ClientLimits& limits) {
    using namespace command;
    using enum command::Mode;
    auto turns = std::make_shared<ChatTurnsState>();
    registry.states().add(turns);
    // The slot pointer shares ownership of the whole state, so the slot stays valid for as long as
    // the registry holds it.
    registry.add_run_slot(std::shared_ptr<RunSlot>(turns, &turns->answers));
    // A second question while the session's previous one is answered: the page takes back what it showed.
    registry.declare_error_kind("busy", std::string(kTurnRunningText));
    declare_key_expiry(registry);
    add(registry, "ai_chat", async, handle(), state<store::DataStoreState>("store"),
        state<AiSecretsState>("creds"), arg<std::string>("sessionId"), arg<std::string>("userMessage"),
        [limits, turns](const Handle& handle, store::DataStoreState& store, AiSecretsState& creds,
                        const std::string& session_id, const std::string& question) -> Status {
            AiSettings settings = load_ai_settings(store, creds);
            // Begun before the client is created because the client takes this run's stop token;
            // ending the run is what cuts its requests short.
            const RunSlot::Run answer = turns->answers.begin_alongside();
            auto client = create_api_client(settings, limits, answer.stop_token());
            if (!client) return fail(client.error());
            tools::ToolRegistry tool_registry = tools::build_tool_registry();
            // Loaded ahead of the claim, so an unknown session fails before it is marked as
            // running and before a question is stored.
            auto session = store::load_ai_session(store, session_id);
            if (!session) return fail(session.error());
            const std::string scene = std::move(session->session.scene);
            // One insert under the lock both tests and claims the session, so of two commands
            // arriving together only one gets through.
            if (!turns->running.lock_ignoring_poison()->insert(session_id).second)
                return fail(std::string(kTurnRunningText));
            // Frees the session on every way out, exceptions included. It is created only after
            // the claim succeeded; otherwise a refused second question would free the session
            // while the first is still being answered.
            struct Release {
                ChatTurnsState& turns;
                const std::string& id;
                ~Release() { turns.running.lock_ignoring_poison()->erase(id); }
            } release{*turns, session_id};
            tools::ToolContext context{handle, store.db_path, session_id, scene};
            auto turn = run_chat_turn(session_id, question, *client, settings, tool_registry, context, store,
                                      handle.events());
            if (!turn) log::info("chat turn ended: {}", turn.error());
            return turn;
        });
    add_event<ChatStreamEvent>(registry, kAiChatChunkEvent);
}

}  // namespace pathlyra::ai
