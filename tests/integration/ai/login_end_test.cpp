// A login that ends while an AI step runs ends the step there: no further request carries the key to the
// service, no further tool runs, and what was stored before stays stored. The steps run through the real
// commands against a real history file, a chat-completions service of the test's own and the real login.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>

#include "access/install.hpp"
#include "access/login_state.hpp"
#include "access/operator_login.hpp"
#include "ai/install.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "chat_service.hpp"
#include "core/json/json.hpp"
#include "latency/install.hpp"
#include "latency/latency_run.hpp"
#include "store/ai_sessions.hpp"
#include "support/command_harness.hpp"
#include "support/manual_clock.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai {
namespace {

using namespace std::chrono_literals;
using testing::ChatService;
using testing::plain_reply;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::sse_chunk;

// Each answer comes late and asks for one more tool, as a model that would go on for every round.
constexpr auto kAnswerDelay = 2000ms;

ScriptedReply late_streamed_call(const RecordedRequest& request) {
    std::string id = "c" + std::to_string(request.body.size());
    ScriptedReply reply{.head_delay = kAnswerDelay};
    reply.pieces = {
        sse_chunk(R"({"tool_calls":[{"index":0,"id":")" + id +
                  R"(","type":"function","function":{"name":"suggest_remediation","arguments":"{}"}}]})"),
        "data: [DONE]\n\n"};
    return reply;
}

ScriptedReply late_plain_call(const RecordedRequest& request) {
    std::string id = "c" + std::to_string(request.body.size());
    return ScriptedReply{
        .head_delay = kAnswerDelay,
        .content_type = "application/json",
        .pieces = {plain_reply(
            R"({"role":"assistant","content":null,"tool_calls":[{"id":")" + id +
            R"(","type":"function","function":{"name":"suggest_remediation","arguments":"{}"}}]})")}};
}

enum class LoginEnd { logged_out, expired };
constexpr std::array kLoginEnds{LoginEnd::logged_out, LoginEnd::expired};

class LoginEndMidStep : public store::testing::StoreTest {
  public:
    void SetUp() override {
        StoreTest::SetUp();
        commands_.states.add(state_);
        deployment_["operator"] = access::operator_to_setting(*access::make_operator("A1024", "pw", 1000));
        command::Setup setup{&deployment_, &clock_, login_dir_.path()};
        ClientLimits limits;
        limits.rate_limit_wait = 100ms;
        ai::install(commands_.registry, setup, limits);
        access::install(commands_.registry, setup);
        latency::install(commands_.registry, setup);
        commands_.events.attach_window([this](std::string_view name, const std::string&) {
            if (name != latency::kLatencyPingEvent) return;
            std::lock_guard lock(mutex_);
            ++pings_;
            pinged_.notify_all();
        });
    }
    bool wait_for_pings(std::size_t count) {
        std::unique_lock lock(mutex_);
        return pinged_.wait_for(lock, 20s, [&] { return pings_ >= count; });
    }
    std::size_t pings() {
        std::lock_guard lock(mutex_);
        return pings_;
    }
    // A fresh login with the key handed over, and a session of its own for the step.
    void log_in(const std::string& session) {
        ASSERT_TRUE(commands_.call("verify_login", R"({"username":"A1024","password":"pw"})"));
        auto held = commands_.states.find<AiSecretsState>()->credentials.lock();
        (*held)->api_base_url = service_.base_url();
        (*held)->api_key = "test-key";
        ASSERT_TRUE(
            store::insert_ai_session(*state_, session, "smart", "normal", std::nullopt, std::nullopt));
    }
    void end_login(LoginEnd how) {
        if (how == LoginEnd::logged_out)
            ASSERT_TRUE(commands_.call("log_out"));
        else
            clock_.advance(access::kLoginLifetimeMs + 1);
    }
    Result<std::string> call(const std::string& name, const json::Json& args) {
        auto answer = commands_.call(name, json::dump(args));
        if (!answer) return fail(answer.error());
        return answer->text;
    }
    // Runs the command until `requests` of its requests have reached the service, ends the login, and
    // answers the command's answer; no request may follow the end.
    Result<std::string> end_login_during(LoginEnd how, const std::string& name, const json::Json& args,
                                         std::size_t requests) {
        std::size_t before = service_.requests().size();
        auto step = std::async(std::launch::async, [&] { return call(name, args); });
        EXPECT_TRUE(service_.wait_for_requests(before + requests, 20s));
        end_login(how);
        auto answer = step.get();
        EXPECT_EQ(service_.requests().size(), before + requests) << "a request left after the login ended";
        return answer;
    }
    // role|tool name of every message stored for the session.
    std::vector<std::string> stored(const std::string& session) {
        return column("SELECT role || '|' || COALESCE(tool_name, '-') FROM ai_messages WHERE session_id = '" +
                      session + "' ORDER BY id");
    }
    std::string name_of(LoginEnd how) { return how == LoginEnd::logged_out ? "out" : "expired"; }

    test_support::ManualClock clock_{system_clock().now_ms()};
    json::Json deployment_ = json::Json::object();
    test_support::TempDir login_dir_;
    test_support::CommandHarness commands_;
    ChatService service_;
    std::mutex mutex_;
    std::condition_variable pinged_;
    std::size_t pings_ = 0;
};

const Result<std::string> kLoginEndedAnswer = fail(std::string(access::kNotLoggedInText));

TEST_F(LoginEndMidStep, AChatTurnSendsNothingMoreAndKeepsItsFinishedRounds) {
    service_.script_always(&late_streamed_call);
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "chat-" + name_of(how);
        log_in(session);
        // The first round is done and stored; the second request waits for its answer.
        EXPECT_EQ(
            end_login_during(how, "ai_chat", {{"sessionId", session}, {"userMessage", "网络怎么样"}}, 2),
            kLoginEndedAnswer);
        EXPECT_EQ(stored(session),
                  (std::vector<std::string>{"user|-", "assistant|-", "tool|suggest_remediation"}));
    }
}

// The login ends while the first of two calls runs: it ends as it would, the second never starts.
TEST_F(LoginEndMidStep, TheToolsOfAReplyStopAtTheLoginsEnd) {
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "tools-" + name_of(how);
        log_in(session);
        std::size_t before = service_.requests().size();
        ScriptedReply calls;
        calls.pieces = {
            sse_chunk(
                R"({"tool_calls":[{"index":0,"id":"t1","type":"function","function":{"name":)"
                R"("run_latency_test","arguments":"{\"sites\":[{\"name\":\"本机\",\"url\":\"127.0.0.1\"}],)"
                R"(\"request_count\":5}"}},{"index":1,"id":"t2","type":"function","function":{"name":)"
                R"("suggest_remediation","arguments":"{}"}}]})"),
            "data: [DONE]\n\n"};
        service_.script(calls);
        std::size_t pinged = pings();
        auto turn = std::async(std::launch::async, [&] {
            return call("ai_chat", {{"sessionId", session}, {"userMessage", "测一下"}});
        });
        ASSERT_TRUE(wait_for_pings(pinged + 1));
        end_login(how);
        EXPECT_EQ(turn.get(), kLoginEndedAnswer);
        EXPECT_EQ(service_.requests().size(), before + 1);
        EXPECT_EQ(stored(session),
                  (std::vector<std::string>{"user|-", "assistant|-", "tool|run_latency_test"}));
    }
}

TEST_F(LoginEndMidStep, AnAnalysisSendsNoFurtherToolRound) {
    service_.script_always(&late_plain_call);
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "analysis-" + name_of(how);
        log_in(session);
        EXPECT_EQ(end_login_during(how, "ai_analyze", {{"sessionId", session}}, 2), kLoginEndedAnswer);
        EXPECT_EQ(stored(session), (std::vector<std::string>{"assistant|-", "tool|suggest_remediation"}));
        EXPECT_EQ(column("SELECT status FROM ai_sessions WHERE id = '" + session + "'"),
                  std::vector<std::string>{"summarizing"});
    }
}

// The planner's one repeat after a rate-limit answer is a request too: it is not sent once the login ended.
TEST_F(LoginEndMidStep, APlanIsNeitherAskedAgainNorStored) {
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "plan-" + name_of(how);
        log_in(session);
        service_.script(ScriptedReply{.head_delay = kAnswerDelay,
                                      .status = 429,
                                      .content_type = "application/json",
                                      .pieces = {R"({"error":"slow down"})"}});
        EXPECT_EQ(end_login_during(how, "ai_generate_plan", {{"sessionId", session}}, 1), kLoginEndedAnswer);
        EXPECT_EQ(count("ai_sessions", "id = '" + session + "' AND plan_json IS NULL"), 1);
    }
}

}  // namespace
}  // namespace pathlyra::ai
