// The chat turn end to end: the command against a real history file and a chat-completions service of the
// test's own that scripts the model's answers and tool calls.
#include "ai/chat/chat_turn.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "access/install.hpp"
#include "access/operator_login.hpp"
#include "ai/install.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "ai/tools/tool_answers.hpp"
#include "chat_service.hpp"
#include "latency/install.hpp"
#include "store/ai_sessions.hpp"
#include "store/settings.hpp"
#include "support/command_harness.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai {
namespace {

using namespace std::chrono_literals;
using testing::ChatService;
using testing::ScriptedReply;
using testing::sse_chunk;

ScriptedReply text_reply(std::vector<std::string> pieces) {
    ScriptedReply reply;
    for (const auto& piece : pieces)
        reply.pieces.push_back(sse_chunk(R"({"content":)" + json::dump(json::Json(piece)) + "}"));
    reply.pieces.push_back("data: [DONE]\n\n");
    return reply;
}

ScriptedReply call_reply(const std::string& text, const std::string& id, const std::string& name,
                         const std::string& arguments) {
    ScriptedReply reply;
    if (!text.empty())
        reply.pieces.push_back(sse_chunk(R"({"content":)" + json::dump(json::Json(text)) + "}"));
    reply.pieces.push_back(sse_chunk(R"({"tool_calls":[{"index":0,"id":")" + id +
                                     R"(","type":"function","function":{"name":")" + name +
                                     R"(","arguments":)" + json::dump(json::Json(arguments)) + "}}]}"));
    reply.pieces.push_back("data: [DONE]\n\n");
    return reply;
}

class ChatTurn : public store::testing::StoreTest {
  public:
    void SetUp() override {
        StoreTest::SetUp();
        commands_.states.add(state_);
        // The AI commands answer a live login only.
        deployment_["operator"] = access::operator_to_setting(*access::make_operator("A1024", "pw", 1000));
        command::Setup setup{&deployment_, &system_clock(), login_dir_.path()};
        ai::install(commands_.registry, setup, limits());
        access::install(commands_.registry, setup);
        latency::install(commands_.registry, setup);
        ASSERT_TRUE(commands_.call("verify_login", R"({"username":"A1024","password":"pw"})"));
        auto held = commands_.states.find<AiSecretsState>()->credentials.lock();
        (*held)->api_base_url = service_.base_url();
        (*held)->api_key = "test-key";
        ASSERT_TRUE(store::insert_ai_session(*state_, "s1", "smart", "normal", std::nullopt, std::nullopt));
        // As a window receives them: the payload's own text.
        commands_.events.attach_window([this](std::string_view name, const std::string& payload) {
            std::lock_guard lock(mutex_);
            if (name == kAiChatChunkEvent) events_.push_back(payload);
        });
    }
    virtual ClientLimits limits() const { return {}; }
    Result<std::string> ask(const std::string& question, const std::string& session = "s1") {
        auto answer = commands_.call(
            "ai_chat", json::dump(json::Json{{"sessionId", session}, {"userMessage", question}}));
        if (!answer) return fail(answer.error());
        return answer->text;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // role|content|tool name|call id of every stored message.
    std::vector<std::string> stored() {
        return column(
            "SELECT role || '|' || COALESCE(content, '-') || '|' || COALESCE(tool_name, '-') || '|' || "
            "COALESCE(tool_call_id, '-') || '|' || COALESCE(tool_calls_json, '-') FROM ai_messages "
            "ORDER BY id");
    }
    json::Json request(std::size_t index) { return json::Json::parse(service_.requests().at(index).body); }

    json::Json deployment_ = json::Json::object();
    test_support::TempDir login_dir_;
    test_support::CommandHarness commands_;
    ChatService service_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST_F(ChatTurn, AnAnswerWithoutToolsIsStreamedStoredAndEnded) {
    service_.script(text_reply({"你好", ""}));
    EXPECT_EQ(ask("网络怎么样"), "null");
    EXPECT_EQ(
        events(),
        (std::vector<std::string>{
            R"({"sessionId":"s1","content":"你好","toolCall":null,"toolResult":null,"done":false,"error":null})",
            R"({"sessionId":"s1","content":"","toolCall":null,"toolResult":null,"done":false,"error":null})",
            R"({"sessionId":"s1","content":null,"toolCall":null,"toolResult":null,"done":true,"error":null})"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"user|网络怎么样|-|-|-", "assistant|你好|-|-|-"}));
    auto sent = request(0);
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("## 上次诊断报告\n{}"),
              std::string::npos);
    EXPECT_EQ(sent["messages"].size(), 2u);
    EXPECT_EQ(sent["tools"].size(), 9u);
}

TEST_F(ChatTurn, AToolRoundRunsTheToolAndSendsItsResultBack) {
    service_.script(call_reply("我查一下", "call-1", "suggest_remediation", R"({"action":"flush_dns"})"));
    service_.script(call_reply("", "call-2", "no_such_tool", "not json"));
    service_.script(text_reply({"好了"}));
    EXPECT_EQ(ask("怎么修"), "null");
    auto rows = stored();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(
        rows[1],
        R"(assistant|我查一下|-|-|[{"id":"call-1","type":"function","function":{"name":"suggest_remediation","arguments":"{\"action\":\"flush_dns\"}"}}])");
    EXPECT_EQ(
        rows[2],
        R"(tool|{"message":"已将修复建议展示在诊断面板，请在界面上确认执行","status":"suggested"}|suggest_remediation|call-1|-)");
    EXPECT_TRUE(rows[3].starts_with("assistant|-|-|-|[")) << rows[3];
    EXPECT_EQ(rows[4], R"(tool|{"error":"Unknown tool: no_such_tool"}|no_such_tool|call-2|-)");
    EXPECT_EQ(rows[5], "assistant|好了|-|-|-");
    EXPECT_EQ(column("SELECT tool_response_summary FROM ai_messages WHERE role = 'tool' ORDER BY id"),
              (std::vector<std::string>{"已执行 suggest_remediation", "已执行 no_such_tool"}));
    auto third = request(2)["messages"];
    EXPECT_EQ(third[third.size() - 1]["role"], "tool");
    EXPECT_EQ(third[third.size() - 1]["tool_call_id"], "call-2");
    auto all = events();
    EXPECT_NE(
        std::ranges::find(
            all,
            R"({"sessionId":"s1","content":null,"toolCall":{"name":"suggest_remediation","arguments":"{\"action\":\"flush_dns\"}"},"toolResult":null,"done":false,"error":null})"),
        all.end());
    EXPECT_NE(
        std::ranges::find(
            all,
            R"({"sessionId":"s1","content":null,"toolCall":null,"toolResult":{"name":"suggest_remediation","summary":"已执行 suggest_remediation"},"done":false,"error":null})"),
        all.end());
}

TEST_F(ChatTurn, AReplyOfThousandsOfToolCallsRunsOnlyTheFirstFew) {
    constexpr std::size_t kCalls = 3000;
    ScriptedReply flood;
    for (std::size_t i = 0; i < kCalls; ++i)
        flood.pieces.push_back(
            sse_chunk(R"({"tool_calls":[{"index":)" + std::to_string(i) + R"(,"id":"c)" + std::to_string(i) +
                      R"(","type":"function","function":{"name":"no_such_tool","arguments":"{}"}}]})"));
    flood.pieces.push_back("data: [DONE]\n\n");
    service_.script(std::move(flood));
    service_.script(text_reply({"好了"}));
    EXPECT_EQ(ask("怎么修"), "null");

    // The question, the reply with the calls that ran, their answers and the final answer.
    EXPECT_EQ(count("ai_messages"), static_cast<std::int64_t>(kMaxToolCallsPerReply) + 3);
    EXPECT_EQ(count("ai_messages", "tokens_used = 0"), count("ai_messages"));
    auto listed = column("SELECT tool_calls_json FROM ai_messages WHERE tool_calls_json IS NOT NULL");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(json::Json::parse(listed[0]).size(), kMaxToolCallsPerReply);
    // Only the calls that ran are announced to the window.
    auto announced = std::ranges::count_if(
        events(), [](const std::string& e) { return e.find(R"("toolCall":{)") != std::string::npos; });
    EXPECT_EQ(static_cast<std::size_t>(announced), kMaxToolCallsPerReply);
    // The service hears an answer to every call, those past the bound saying they did not run.
    auto sent = request(1)["messages"];
    ASSERT_EQ(sent.size(), 3 + kCalls);
    EXPECT_EQ(sent.back()["tool_call_id"], "c" + std::to_string(kCalls - 1));
    EXPECT_EQ(json::Json::parse(sent.back()["content"].get<std::string>())["error"], kToolCallNotRunText);
    EXPECT_EQ(json::Json::parse(sent[3 + kMaxToolCallsPerReply - 1]["content"].get<std::string>())["error"],
              "Unknown tool: no_such_tool");
    // The next turn's history holds the stored exchange whole.
    service_.script(text_reply({"还好"}));
    EXPECT_EQ(ask("现在呢"), "null");
    EXPECT_EQ(request(2)["messages"].size(), 1 + 1 + 1 + kMaxToolCallsPerReply + 1 + 1);
}

TEST_F(ChatTurn, AfterTheLastToolRoundTheModelIsAskedToAnswer) {
    // Stored as the settings page saves it (saving through the command needs a login this core has not).
    ASSERT_TRUE(store::save_ai_settings_row(*state_, R"({"maxToolRounds":1})"));
    service_.script(call_reply("", "c1", "suggest_remediation", "{}"));
    service_.script(call_reply("还想查", "c2", "suggest_remediation", "{}"));
    EXPECT_EQ(ask("q"), "null");
    ASSERT_EQ(service_.requests().size(), 2u);
    auto last = request(1);
    EXPECT_FALSE(last.contains("tools"));
    EXPECT_EQ(last["messages"].back()["content"], "请基于已有信息直接回答用户的问题。");
    // The calls of an answer to a request without tools are neither run nor stored.
    EXPECT_EQ(stored().back(), "assistant|还想查|-|-|-");
}

TEST_F(ChatTurn, FailuresEndTheTurnWithTheirText) {
    EXPECT_EQ(ask("q", "missing"), fail(std::string("Query returned no rows")));
    EXPECT_TRUE(stored().empty());

    // The store's own text, unchanged; what was stored and sent before stays so, and no end event follows.
    fail_inserts("ai_messages", "ai_messages refused", "NEW.role = 'assistant'");
    service_.script(text_reply({"答"}));
    EXPECT_EQ(ask("q"), fail(std::string("ai_messages refused")));
    EXPECT_EQ(stored(), (std::vector<std::string>{"user|q|-|-|-"}));
    EXPECT_EQ(
        events(),
        std::vector<std::string>{
            R"({"sessionId":"s1","content":"答","toolCall":null,"toolResult":null,"done":false,"error":null})"});
}

// A well-formed answer without text is stored with empty content and ends the turn.
TEST_F(ChatTurn, AnEmptyAnswerIsStoredEmptyAndEndsTheTurn) {
    ScriptedReply ends_at_once;
    ends_at_once.pieces = {"data: [DONE]\n\n"};
    service_.script(ends_at_once);
    service_.script(text_reply({""}));
    EXPECT_EQ(ask("q1"), "null");
    EXPECT_EQ(ask("q2"), "null");
    EXPECT_EQ(stored(), (std::vector<std::string>{"user|q1|-|-|-", "assistant||-|-|-", "user|q2|-|-|-",
                                                  "assistant||-|-|-"}));
    const std::string done =
        R"({"sessionId":"s1","content":null,"toolCall":null,"toolResult":null,"done":true,"error":null})";
    EXPECT_EQ(
        events(),
        (std::vector<std::string>{
            done,
            R"({"sessionId":"s1","content":"","toolCall":null,"toolResult":null,"done":false,"error":null})",
            done}));
}

// The page tells the service's refusals apart by their kind and puts them into words of its own; a
// refused key is one in every form the service says so, a status or its report in a successful answer.
TEST_F(ChatTurn, RefusalsOfTheServiceCarryTheirKind) {
    const std::string refused = R"({"error":{"message":"Incorrect API key","code":"invalid_api_key"}})";
    struct Case {
        int status;
        std::string type, body, error;
        std::optional<std::string> kind;
    };
    const std::vector<Case> cases = {
        {401, "text/plain", R"({"error":"expired"})", R"(TOKEN_EXPIRED: {"error":"expired"})", "keyExpired"},
        {200, "text/event-stream", sse_chunk(R"({"content":"好"})") + "data: " + refused + "\n\n",
         "TOKEN_EXPIRED: " + refused, "keyExpired"},
        {200, "application/json", refused, "TOKEN_EXPIRED: " + refused, "keyExpired"},
        {500, "text/plain", "boom", "API stream request failed (500 Internal Server Error): boom",
         "serviceFailed"},
        {429, "text/plain", "", "API stream request failed (429 Too Many Requests): ", "serviceFailed"},
        {200, "text/event-stream",
         R"(data: {"error":{"message":"upstream overloaded"}})"
         "\n\n",
         "AI 服务报告了错误（服务回复：upstream overloaded），请稍后重试或检查 AI 设置", "serviceFailed"},
        // An answer that is none names what came back in its place.
        {200, "text/html", "<html><body>上网认证</body></html>", std::string(kWebPageReturnedText),
         std::nullopt},
        {200, "text/event-stream", "", std::string(kNothingReturnedText), std::nullopt},
    };
    for (const auto& c : cases) {
        service_.script(ScriptedReply{.status = c.status, .content_type = c.type, .pieces = {c.body}});
        auto answer = commands_.call("ai_chat", R"({"sessionId":"s1","userMessage":"q"})");
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(answer.kind, c.kind) << c.error;
    }
}

// A key handed over while a turn runs (a refresh) is the one its next request carries, and a refusal of
// the old key on a request already under way leaves the new one held.
TEST_F(ChatTurn, AKeyHandedOverDuringTheTurnIsTheOneItsNextRequestCarries) {
    struct Case {
        std::string name;
        ScriptedReply held;  // the answer to the request that left with the old key
        std::optional<std::string> kind;
    };
    const std::vector<Case> cases = {
        {"a tool call", call_reply("", "c1", "suggest_remediation", "{}"), std::nullopt},
        {"the old key refused",
         ScriptedReply{.status = 401, .content_type = "text/plain", .pieces = {"token expired"}},
         "keyExpired"},
    };
    auto hand_over = [&](const std::string& key) {
        json::Json settings{{"apiUrl", service_.base_url()}, {"apiKey", key}, {"model", "Qwen3-235B-A22B"}};
        return commands_.call("ai_save_settings", json::dump(json::Json{{"settings", json::dump(settings)}}));
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string old_key = "old-key-" + std::to_string(i), new_key = "new-key-" + std::to_string(i);
        ASSERT_TRUE(hand_over(old_key));
        std::promise<void> handed_over;
        std::shared_future<void> released = handed_over.get_future().share();
        service_.script_always([&, released, old_key](const testing::RecordedRequest& request) {
            if (request.authorization != "Bearer " + old_key) return text_reply({"好了"});
            released.wait_for(60s);
            return c.held;
        });
        std::size_t before = service_.requests().size();
        auto turn = std::async(std::launch::async, [&] {
            return commands_.call("ai_chat", R"({"sessionId":"s1","userMessage":"q"})");
        });
        ASSERT_TRUE(service_.wait_for_requests(before + 1, 60s)) << c.name;
        ASSERT_TRUE(hand_over(new_key)) << c.name;
        handed_over.set_value();
        auto answer = turn.get();
        EXPECT_EQ(answer.kind, c.kind) << c.name;
        if (!c.kind) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error();
            auto requests = service_.requests();
            ASSERT_EQ(requests.size(), before + 2) << c.name;
            EXPECT_EQ(requests[before + 1].authorization, "Bearer " + new_key) << c.name;
        }
        // The core holds the new key, and the next question carries it.
        auto held = commands_.call("ai_load_settings");
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(json::Json::parse(held->text)["apiKey"], new_key) << c.name;
        EXPECT_EQ(ask("再问"), "null") << c.name;
        EXPECT_EQ(service_.requests().back().authorization, "Bearer " + new_key) << c.name;
    }
}

TEST_F(ChatTurn, ASecondQuestionWaitsForTheFirstTurnOfItsSession) {
    // The first answer is held until the second question has been refused, however long that takes.
    std::promise<void> refused;
    std::shared_future<void> released = refused.get_future().share();
    service_.script_always([released](const testing::RecordedRequest&) {
        released.wait_for(60s);
        return text_reply({"慢"});
    });
    auto first = std::async(std::launch::async, [&] { return ask("第一"); });
    ASSERT_TRUE(service_.wait_for_requests(1, 60s));
    EXPECT_EQ(ask("第二"), fail(std::string(kTurnRunningText)));
    refused.set_value();
    EXPECT_EQ(first.get(), "null");
}

TEST_F(ChatTurn, TheSessionIsFreeWhenTheWindowHearsTheTurnIsDone) {
    // The window takes a question again the moment "done" arrives; the core must take it too.
    auto turns = commands_.states.find<ChatTurnsState>();
    ASSERT_TRUE(turns);
    std::optional<bool> free_at_done;
    commands_.events.attach_window([&](std::string_view name, const std::string& payload) {
        if (name != kAiChatChunkEvent || !json::Json::parse(payload)["done"].get<bool>()) return;
        std::lock_guard lock(mutex_);
        free_at_done = turns->answers.begin_alongside_holding("s1").has_value();
    });
    service_.script(text_reply({"好"}));
    EXPECT_EQ(ask("第一"), "null");
    std::lock_guard lock(mutex_);
    ASSERT_TRUE(free_at_done.has_value()) << "no done event";
    EXPECT_TRUE(*free_at_done) << "the session was still held when its turn was told done";
}

// The program's end cuts every answer short, wherever it is, and the shutdown's wait for the turns ends.
TEST_F(ChatTurn, ShutdownCutsEveryAnswerShort) {
    ASSERT_TRUE(store::insert_ai_session(*state_, "s2", "smart", "normal", std::nullopt, std::nullopt));
    ScriptedReply streaming = text_reply({"已经说了"});
    streaming.pieces.pop_back();  // the answer has not ended
    streaming.then = [this] { service_.wait(60s); };
    service_.script(streaming);
    ScriptedReply silent = text_reply({"晚"});
    silent.head_delay = 60s;
    service_.script(silent);
    auto first = std::async(std::launch::async, [&] { return ask("第一", "s1"); });
    ASSERT_TRUE(service_.wait_for_requests(1, 60s));
    auto second = std::async(std::launch::async, [&] { return ask("第二", "s2"); });
    ASSERT_TRUE(service_.wait_for_requests(2, 60s));
    // Both turns go at once: a turn of one conversation supersedes no other.
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);

    auto closing = std::chrono::steady_clock::now();
    for (const auto& slot : commands_.registry.run_slots()) slot->close();
    for (const auto& slot : commands_.registry.run_slots()) EXPECT_TRUE(slot->stop_and_wait(30s));
    // Well before the 60 s both answers are held.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 30s);
    EXPECT_EQ(first.get(), fail(std::string(kRequestStoppedText)));
    EXPECT_EQ(second.get(), fail(std::string(kRequestStoppedText)));
    EXPECT_NE(events().front().find(R"("content":"已经说了")"), std::string::npos);

    // A question asked while the program ends is not sent.
    EXPECT_EQ(ask("第三"), fail(std::string(kRequestStoppedText)));
    EXPECT_EQ(service_.requests().size(), 2u);
}

TEST_F(ChatTurn, HistoryLeavesOutACallWhoseAnswerWasNeverStored) {
    auto row = [&](std::string role, std::optional<std::string> content, std::optional<std::string> calls,
                   std::optional<std::string> id) {
        store::AiMessageRow message;
        message.session_id = "s1";
        message.role = std::move(role);
        message.content = std::move(content);
        message.tool_calls_json = std::move(calls);
        message.tool_call_id = std::move(id);
        ASSERT_TRUE(store::insert_ai_message(*state_, message));
    };
    row("user", "旧问题", std::nullopt, std::nullopt);
    row("assistant", std::nullopt,
        R"([{"id":"x","type":"function","function":{"name":"realtime_snapshot","arguments":"{}"}}])",
        std::nullopt);
    row("system", "不发送", std::nullopt, std::nullopt);
    service_.script(text_reply({"答"}));
    EXPECT_EQ(ask("新问题"), "null");
    auto messages = request(0)["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["content"], "旧问题");
    EXPECT_EQ(messages[2]["content"], "新问题");
}

// A tool call may last as long as an answer may stream: the model's test past that is ended, and the model
// reads that it was cut.
class ChatTurnOfShortLimits : public ChatTurn {
  public:
    ClientLimits limits() const override {
        ClientLimits short_limits;
        short_limits.stream_ceiling = 1500ms;
        return short_limits;
    }
};

TEST_F(ChatTurnOfShortLimits, AToolCallPastTheAnswersCeilingIsCut) {
    // A hundred pings 200 ms apart: twenty seconds.
    service_.script(call_reply("", "c1", "run_latency_test",
                               R"({"sites":[{"name":"本机","url":"127.0.0.1"}],"request_count":100})"));
    service_.script(text_reply({"没测完"}));
    EXPECT_EQ(ask("测一下本机"), "null");
    const std::string cut = json::dump(
        json::Json{{"error", std::string(kToolCallCutPrefix) + "2" + std::string(kToolCallCutSuffix)}});
    EXPECT_EQ(stored().at(2), "tool|" + cut + "|run_latency_test|c1|-");
    EXPECT_EQ(request(1)["messages"].back()["content"], cut);
    EXPECT_EQ(count("latency_samples"), 0);
}

}  // namespace
}  // namespace pathlyra::ai
