// The AI commands through the registry, against a real history file and a chat-completions service of the
// test's own.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "access/install.hpp"
#include "access/operator_login.hpp"
#include "ai/install.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "chat_service.hpp"
#include "core/run_slot.hpp"
#include "store/install.hpp"
#include "store/settings.hpp"
#include "support/command_harness.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai {
namespace {

using namespace std::chrono_literals;
using testing::ChatService;
using testing::plain_reply;
using testing::ScriptedReply;

// Each test gets a fresh fixture: the AI and access commands installed in one registry, an
// operator already logged in, and a scripted chat service for the requests the commands send.
// Tests act through `call` and check the exact answer or error text, or look into the database.
class AiCommands : public store::testing::StoreTest {
  public:
    // The order matters: the state is registered and the operator's setting written before the
    // installs, and the login comes last because `verify_login` exists only once access is
    // installed.
    void SetUp() override {
        StoreTest::SetUp();
        commands_.states.add(state_);
        ClientLimits limits;
        // Keeps the wait after a rate-limit answer short, so that the test which runs into one
        // ends quickly.
        limits.rate_limit_wait = 500ms;
        deployment_["operator"] = access::operator_to_setting(*access::make_operator("A1024", "pw", 1000));
        command::Setup setup{&deployment_, &system_clock(), login_dir_.path()};
        ai::install(commands_.registry, setup, limits);
        access::install(commands_.registry, setup);
        // The AI settings commands answer a live login only.
        ASSERT_EQ(call("verify_login", R"({"username":"A1024","password":"pw"})").value_or(""), "true");
    }
    // Gives back the answer's JSON text unparsed, so tests can compare key order and number forms
    // too; a refusal comes back as its error text.
    Result<std::string> call(std::string_view name, std::string_view arguments = "{}") {
        // As the window delivers them: as text, so that a member given twice is seen.
        auto answer = commands_.call_with(name, command::ArgumentsText{std::string(arguments)});
        if (!answer) return fail(answer.error());
        return answer->text;
    }
    // Puts the credentials straight into the shared state, under its lock, without going through a
    // settings command. A failed assertion here leaves only this helper, not the test that called
    // it.
    void set_credentials(std::string url, std::string key) {
        auto held = commands_.states.find<AiSecretsState>()->credentials.lock();
        ASSERT_TRUE(held);
        (*held)->api_base_url = std::move(url);
        (*held)->api_key = std::move(key);
    }
    json::Json session(const std::string& id) {
        auto loaded = call("ai_get_session", R"({"sessionId":")" + id + R"("})");
        if (!loaded) throw std::runtime_error(loaded.error());
        return json::Json::parse(*loaded);
    }

    // The setup holds this object's address. Declared ahead of `commands_`, it is destroyed after
    // it.
    json::Json deployment_ = json::Json::object();
    test_support::TempDir login_dir_;
    test_support::CommandHarness commands_;
    ChatService service;
};

TEST_F(AiCommands, CreatedSessionReadsBackAtOnce) {
    // The request mixes edge cases: an empty scene, a negative start, no end and a member `mode`
    // the command does not know. It must be accepted, with the start kept as -5, the missing end
    // stored as null and `mode` ignored.
    auto created =
        call("ai_create_session",
             R"({"request":{"probePolicy":"force_all","scene":"","timeRangeStartMs":-5,"mode":"x"}})");
    ASSERT_TRUE(created) << created.error();
    auto reply = json::Json::parse(*created);
    std::string id = reply["sessionId"];
    // Comparing the whole text, with the new id put in, also shows that the answer has no further
    // members.
    EXPECT_EQ(*created, R"({"sessionId":")" + id + R"(","status":"summarizing"})");
    // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9,
    // a or b.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // The creation time equals the test clock's start because nothing has advanced the clock yet.
    EXPECT_EQ(*call("ai_get_session", R"({"sessionId":")" + id + R"("})"),
              R"({"messages":[],"session":{"completedAt":null,"createdAt":)" +
                  std::to_string(store::testing::kStartMs) + R"(,"errorMessage":null,"id":")" + id +
                  R"(","planJson":null,"probePolicy":"force_all","reportJson":null,"scene":"",)"
                  R"("status":"summarizing","summaryJson":null,"timeRangeEndMs":null,"timeRangeStartMs":-5,)"
                  R"("totalTokensUsed":0}})");
    EXPECT_EQ(call("ai_get_session", R"({"sessionId":"no-such-session"})").error(), "Query returned no rows");
}

TEST_F(AiCommands, CreateRefusesBadRequestsAndStoresNothing) {
    struct Case {
        std::string arguments, error;
    };
    const std::string prefix = "invalid args `request` for command `ai_create_session`: ";
    // A missing `request` is reported by the command's own key check, so its text lacks the
    // prefix. The others fail inside the request: a variant in the wrong case, a missing field,
    // null for a text, a fraction for an integer, and a field given twice, which only the text
    // form of the arguments can show.
    const std::vector<Case> cases = {
        {"{}", "command ai_create_session missing required key request"},
        {R"({"request":{"probePolicy":"Smart","scene":"normal"}})",
         prefix + "unknown variant `Smart`, expected one of `none`, `smart`, `force_all`"},
        {R"({"request":{"scene":"normal"}})", prefix + "missing field `probePolicy`"},
        {R"({"request":{"probePolicy":"none","scene":null}})",
         prefix + "invalid type: null, expected a string"},
        {R"({"request":{"probePolicy":"none","scene":"live","timeRangeEndMs":1.5}})",
         prefix + "invalid type: floating point `1.5`, expected i64"},
        {R"({"request":{"probePolicy":"none","scene":"live","probePolicy":"smart"}})",
         prefix + "duplicate field `probePolicy`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("ai_create_session", c.arguments).error(), c.error) << c.arguments;
    // Every refusal must come before the insert, so the table is still empty after all the cases.
    EXPECT_EQ(count("ai_sessions"), 0);
}

TEST_F(AiCommands, ListIsNewestFirstAndPaged) {
    std::vector<std::string> ids;
    for (std::string policy : {"none", "smart", "force_all"}) {
        auto created =
            call("ai_create_session", R"({"request":{"probePolicy":")" + policy + R"(","scene":"live"}})");
        ASSERT_TRUE(created) << created.error();
        ids.push_back(json::Json::parse(*created)["sessionId"]);
        // Sets the creation times one second apart (start, +1000, +2000 ms), so that newest first
        // has just one right order.
        clock_.advance(1000);
    }
    // The list takes its score and summary out of the stored report. The score is stored as the
    // integer 85 and must come out as the floating-point 85.0.
    exec(
        "UPDATE ai_sessions SET report_json = '{\"summary\":\"好\",\"overallScore\":85}', completed_at = 7 "
        "WHERE id = '" +
        ids[1] + "'");
    // Newest first, the order is ids[2], ids[1], ids[0]. A limit of 2 gives the first two, and an
    // offset of 2 further down leaves only ids[0].
    auto listed = json::Json::parse(*call("ai_list_sessions", R"({"limit":2,"offset":0})"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], ids[2]);
    EXPECT_EQ(json::dump(listed[1]), R"({"completedAt":7,"createdAt":)" +
                                         std::to_string(store::testing::kStartMs + 1000) + R"(,"id":")" +
                                         ids[1] +
                                         R"(","probePolicy":"smart","reportScore":85.0,"reportSummary":"好",)"
                                         R"("scene":"live","status":"summarizing"})");
    EXPECT_EQ(json::Json::parse(*call("ai_list_sessions", R"({"limit":5,"offset":2})"))[0]["id"], ids[0]);
    EXPECT_EQ(*call("ai_list_sessions", R"({"limit":0,"offset":0})"), "[]");
    // An offset at or past the end, 3 of 3 here, gives an empty list and no error.
    EXPECT_EQ(*call("ai_list_sessions", R"({"limit":5,"offset":3})"), "[]");
    EXPECT_EQ(
        call("ai_list_sessions", R"({"limit":-1,"offset":0})").error(),
        "invalid args `limit` for command `ai_list_sessions`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(call("ai_list_sessions", R"({"limit":1})").error(),
              "command ai_list_sessions missing required key offset");
}

// The exact texts the page receives for a session with every column filled and messages of each form.
TEST_F(AiCommands, SessionAnswersKeepTheirWireForm) {
    // No columns are named, so the values follow the table's own column order, and a column added
    // to the table breaks this statement. At the end, 42 is the token total, 100 the creation time
    // and 200 the completion time.
    exec(
        "INSERT INTO ai_sessions VALUES ('s1', 'force_all', 'completed', 'live', -5, 9, '{\"k\":1}', "
        "'{\"tasks\":[]}', '{\"overallScore\":70.5,\"summary\":\"慢\"}', 'e', 42, 100, 200)");
    // Both messages carry the time 150, so the expected order, ids 1 and 2, cannot come from the
    // time alone. The tool content holds the six characters of a JSON escape, not the control
    // character itself.
    exec(
        "INSERT INTO ai_messages(session_id, role, content, tool_calls_json, tool_name, tool_call_id, "
        "tool_response_summary, tokens_used, created_at) VALUES "
        "('s1', 'assistant', NULL, '[{\"id\":\"c1\"}]', NULL, NULL, NULL, 12, 150), "
        "('s1', 'tool', '{\"a\":\"\\u0001\"}', NULL, 'get_history', 'c1', '返回 1 条', NULL, 150)");
    // Created at 50, before the 100 of `s1`, so it is listed second. Its unset columns show which
    // members are answered as null.
    exec(
        "INSERT INTO ai_sessions(id, probe_policy, status, scene, created_at) VALUES "
        "('s0', 'none', 'failed', '', 50)");
    struct Case {
        std::string name;
        std::string arguments;
        std::string answer;
    };
    // Stored JSON, such as the plan and the report, goes out as a string with its quotes and
    // backslashes escaped once more, never as a nested object. The members of each object are in
    // alphabetical order.
    const Case cases[] = {
        {"ai_get_session", R"({"sessionId":"s1"})",
         R"({"messages":[{"content":null,"createdAt":150,"id":1,"role":"assistant","sessionId":"s1",)"
         R"("tokensUsed":12,"toolCallId":null,"toolCallsJson":"[{\"id\":\"c1\"}]","toolName":null,)"
         R"("toolResponseSummary":null},{"content":"{\"a\":\"\\u0001\"}","createdAt":150,"id":2,)"
         R"("role":"tool","sessionId":"s1","tokensUsed":null,"toolCallId":"c1","toolCallsJson":null,)"
         R"("toolName":"get_history","toolResponseSummary":"返回 1 条"}],"session":{"completedAt":200,)"
         R"("createdAt":100,"errorMessage":"e","id":"s1","planJson":"{\"tasks\":[]}",)"
         R"("probePolicy":"force_all","reportJson":"{\"overallScore\":70.5,\"summary\":\"慢\"}",)"
         R"("scene":"live","status":"completed","summaryJson":"{\"k\":1}","timeRangeEndMs":9,)"
         R"("timeRangeStartMs":-5,"totalTokensUsed":42}})"},
        {"ai_list_sessions", R"({"limit":5,"offset":0})",
         R"([{"completedAt":200,"createdAt":100,"id":"s1","probePolicy":"force_all","reportScore":70.5,)"
         R"("reportSummary":"慢","scene":"live","status":"completed"},{"completedAt":null,"createdAt":50,)"
         R"("id":"s0","probePolicy":"none","reportScore":null,"reportSummary":null,"scene":"",)"
         R"("status":"failed"}])"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.name, c.arguments);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.name;
    }
}

TEST_F(AiCommands, ConnectionTestNeedsAddressAndKey) {
    // Blank counts as missing. The first pair has an address of two spaces, the second a key made
    // of one ideographic space (U+3000), which a trim of ASCII white space alone would let
    // through.
    for (auto [url, key] :
         {std::pair{std::string("  "), std::string("k")}, {service.base_url(), "\xE3\x80\x80"}}) {
        set_credentials(url, key);
        EXPECT_EQ(call("ai_test_connection").error(), "AI 未配置，请先到设置里填写 API 地址和 API Key。");
    }
    // The refusal must come before anything is sent, also in the second case, where the address is
    // good.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AiCommands, ConnectionTestSendsHelloWithTheStoredTuning) {
    set_credentials(service.base_url(), "key-1");
    // `maxToolRounds` is stored as well but must not show up in the request, since the bodies
    // compared below have no member for it.
    ASSERT_TRUE(
        store::save_ai_settings_row(*state_, R"({"temperature":0.5,"maxTokens":8192,"maxToolRounds":1})"));
    struct Case {
        std::string body;
        Result<std::string> answer;
    };
    // An empty content is an answer and stays empty, and the spaces around a text are kept. Null
    // content, a missing content and an empty list of choices all read as "(no response)"; only a
    // body that is not JSON is an error.
    const std::vector<Case> cases = {
        {plain_reply(R"({"role":"assistant","content":" 你好！ "})"), R"(" 你好！ ")"},
        {plain_reply(R"({"role":"assistant","content":""})"), R"("")"},
        {plain_reply(R"({"role":"assistant","content":null})"), R"x("(no response)")x"},
        {plain_reply(R"({"role":"assistant"})"), R"x("(no response)")x"},
        {R"({"id":"c","choices":[]})", R"x("(no response)")x"},
        {"oops", fail(std::string("error decoding response body"))},
    };
    for (const auto& c : cases) {
        service.script(ScriptedReply{.content_type = "application/json", .pieces = {c.body}});
        EXPECT_EQ(call("ai_test_connection"), c.answer) << c.body;
    }
    for (const auto& request : service.requests()) {
        // The row names no model, so the one expected here is the default, while temperature and
        // token limit come from the row.
        EXPECT_EQ(request.body, R"({"max_tokens":8192,"messages":[{"content":"Hello","role":"user"}],)"
                                R"("model":"Qwen3-235B-A22B","temperature":0.5})");
        EXPECT_EQ(request.authorization, "Bearer key-1");
    }
    // A stored row that does not read leaves the default tuning.
    ASSERT_TRUE(store::save_ai_settings_row(*state_, R"({"temperature":"0.5"})"));
    service.script(ScriptedReply{.status = 401, .content_type = "text/plain", .pieces = {"expired"}});
    EXPECT_EQ(call("ai_test_connection").error(), "TOKEN_EXPIRED: expired");
    // The default temperature is 0.7 held in single precision, which widens to 0.699999988079071.
    // The 0.5 above is exact in binary and shows no such digits.
    EXPECT_EQ(service.requests().back().body,
              R"({"max_tokens":4096,"messages":[{"content":"Hello","role":"user"}],)"
              R"("model":"Qwen3-235B-A22B","temperature":0.699999988079071})");
}

TEST_F(AiCommands, ShutdownCutsAConnectionTestShort) {
    set_credentials(service.base_url(), "key-3");
    service.script(ScriptedReply{.head_delay = 60s,
                                 .content_type = "application/json",
                                 .pieces = {plain_reply(R"({"role":"assistant","content":"晚"})")}});
    // The call blocks until it is answered, so it runs on its own thread. The future of
    // `std::async` waits for that thread when destroyed, also when an assertion ends the test
    // early.
    auto answer = std::async(std::launch::async, [&] { return call("ai_test_connection"); });
    // The slots may be closed only once the request has arrived; otherwise the test could stop the
    // command before it sent anything and would not show that a running request is cut.
    ASSERT_TRUE(service.wait_for_requests(1, 60s));
    for (const auto& slot : commands_.registry.run_slots()) slot->close();
    // Cut short, it ends far before the 60 s the service holds its answer.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the request was not cut short";
    EXPECT_EQ(answer.get(), fail(std::string(kRequestStoppedText)));
}

// Each waits out a rate-limit answer; the service answers the repeats only once all four are waiting for
// it, which they can only do if no wait holds up another.
TEST_F(AiCommands, RateLimitWaitsDoNotQueueBehindEachOther) {
    set_credentials(service.base_url(), "key-2");
    constexpr std::size_t kTests = 4;
    service.script_always([this](const testing::RecordedRequest&) {
        // The first four requests are turned away with 429, so requests five to eight are the
        // repeats.
        std::size_t seen = service.requests().size();
        if (seen <= kTests)
            return ScriptedReply{.status = 429, .content_type = "text/plain", .pieces = {"busy"}};
        // Holds each repeat until all eight requests have arrived. If one wait held up another,
        // the eighth would not come within 10 s, and the answer would be "alone" instead of "ok".
        bool together = service.wait_for_requests(2 * kTests, 10s);
        return ScriptedReply{.content_type = "application/json",
                             .pieces = {plain_reply(together ? R"({"role":"assistant","content":"ok"})"
                                                             : R"({"role":"assistant","content":"alone"})")}};
    });
    std::vector<std::future<command::CommandAnswer>> answers;
    for (std::size_t i = 0; i < kTests; ++i) {
        // Shared with the callback, so the promise outlives this turn of the loop and is still
        // there when the answer arrives.
        auto answered = std::make_shared<std::promise<command::CommandAnswer>>();
        answers.push_back(answered->get_future());
        // Goes through the dispatcher, which reports by callback, so the loop can start all four
        // before any of them is answered.
        commands_.dispatcher.invoke(
            "ai_test_connection", json::Json::object(),
            [answered](command::CommandAnswer answer) { answered->set_value(std::move(answer)); });
    }
    for (auto& answer : answers) {
        // The limit is well above the 10 s a repeat may be held, so queued waits show up as the
        // wrong text below and not as a timeout here.
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        auto result = answer.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->text, R"("ok")");
    }
}

}  // namespace
}  // namespace pathlyra::ai
