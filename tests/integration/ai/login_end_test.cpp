// A login that ends while an AI step runs ends the step there: no further request carries the key to the
// service, no further tool runs, and what was stored before stays stored. The steps run through the real
// commands against a real history file, a chat-completions service of the test's own and the real login.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "access/install.hpp"
#include "access/login_state.hpp"
#include "access/operator_login.hpp"
#include "ai/chat/chat_turn.hpp"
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
        write_operator("A1024");
        command::Setup setup{&deployment_, &clock_, login_dir_.path()};
        setup.settings_file = settings_file_;
        ClientLimits limits;
        limits.rate_limit_wait = 100ms;
        ai::install(commands_.registry, setup, limits);
        access::install(commands_.registry, setup);
        latency::install(commands_.registry, setup);
        commands_.events.attach_window([this](std::string_view name, const std::string&) {
            std::lock_guard lock(mutex_);
            if (name == kAiChatChunkEvent) ++chunks_;
            if (name != latency::kLatencyPingEvent) return;
            ++pings_;
            pinged_.notify_all();
        });
    }
    // The operator that the next login reads from the settings file, with the password "pw".
    void write_operator(const std::string& id) {
        ASSERT_TRUE(
            access::write_operator_to_settings_file(settings_file_, *access::make_operator(id, "pw", 1000)));
    }
    std::size_t chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    template <class Done>
    static bool eventually(Done done) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
            if (done()) return true;
        return done();
    }
    // Waits until every latency run has ended, and answers the pings sent up to then.
    std::size_t pings_once_ended() {
        auto latency = commands_.states.find<latency::LatencyTestState>();
        EXPECT_TRUE(eventually([&] { return latency->runs.active_runs() == 0; }))
            << "the latency test goes on";
        return pings();
    }
    bool wait_for_pings(std::size_t count) {
        std::unique_lock lock(mutex_);
        return pinged_.wait_for(lock, 20s, [&] { return pings_ >= count; });
    }
    std::size_t pings() {
        std::lock_guard lock(mutex_);
        return pings_;
    }
    // A fresh login of `id` with its key handed over.
    void log_in_as(const std::string& id, const std::string& key) {
        write_operator(id);
        auto answer =
            commands_.call("verify_login", json::dump(json::Json{{"username", id}, {"password", "pw"}}));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->text, "true");
        auto held = commands_.states.find<AiSecretsState>()->credentials.lock();
        (*held)->api_base_url = service_.base_url();
        (*held)->api_key = key;
    }
    std::string held_key() { return (*commands_.states.find<AiSecretsState>()->credentials.lock())->api_key; }
    // A fresh login with the key handed over, and a session of its own for the step.
    void log_in(const std::string& session) {
        log_in_as("A1024", "test-key");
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
    // status|error of the session as stored, once a program started again (at the store's time) has opened
    // the same file.
    std::string stored_after_restart(const std::string& session) {
        auto reopened = store::init_data_store(dir_ / "data", StoreTest::clock_);
        if (!reopened) return "not reopened: " + reopened.error();
        auto row =
            column("SELECT status || '|' || COALESCE(error_message, 'NULL') FROM ai_sessions WHERE id = '" +
                   session + "'");
        return row.size() == 1 ? row[0] : "rows: " + std::to_string(row.size());
    }

    test_support::ManualClock clock_{system_clock().now_ms()};
    json::Json deployment_ = json::Json::object();
    test_support::TempDir login_dir_;
    test_support::TempDir settings_dir_;
    std::filesystem::path settings_file_ = settings_dir_.path() / "pathlyra.json";
    test_support::CommandHarness commands_;
    ChatService service_;
    std::mutex mutex_;
    std::condition_variable pinged_;
    std::size_t pings_ = 0;
    std::size_t chunks_ = 0;
};

const Result<std::string> kLoginEndedAnswer = fail(std::string(access::kNotLoggedInText));
const std::string kEndedByTheLogin = "failed|" + std::string(access::kNotLoggedInText);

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
        EXPECT_EQ(stored_after_restart(session), kEndedByTheLogin);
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
        EXPECT_EQ(stored_after_restart(session), kEndedByTheLogin);
    }
}

// A turn belongs to the login that started it: a log-out, or another operator's login, ends the turn
// (the same operator's login after a log-out is a new login), and nothing more goes out with the earlier
// login's key.
TEST_F(LoginEndMidStep, ALaterLoginEndsATurnOfTheEarlierOne) {
    service_.script_always(&late_streamed_call);
    struct Case {
        std::string name;
        bool log_out_first;
        std::string next_operator;
    };
    const Case cases[] = {{"out-B", true, "B2048"}, {"out-A", true, "A1024"}, {"B", false, "B2048"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string session = "later-" + c.name;
        log_in(session);
        std::size_t before = service_.requests().size();
        auto turn = std::async(std::launch::async, [&] {
            return call("ai_chat", {{"sessionId", session}, {"userMessage", "网络怎么样"}});
        });
        ASSERT_TRUE(service_.wait_for_requests(before + 2, 20s));
        if (c.log_out_first) {
            ASSERT_TRUE(commands_.call("log_out"));
        }
        log_in_as(c.next_operator, "key-of-the-next-login");
        EXPECT_EQ(turn.get(), kLoginEndedAnswer);
        auto requests = service_.requests();
        ASSERT_EQ(requests.size(), before + 2) << "a request left after the login ended";
        EXPECT_EQ(requests.back().authorization, "Bearer test-key");
        EXPECT_EQ(held_key(), "key-of-the-next-login") << "the ended turn took the next login's key";
        EXPECT_EQ(stored(session),
                  (std::vector<std::string>{"user|-", "assistant|-", "tool|suggest_remediation"}));
        ASSERT_TRUE(commands_.call("log_out"));
    }
}

// The operator submitting the login again, without a log-out, replaces the login and the key and ends
// nothing: the turn goes on, and its next request carries the key handed over with the new login.
TEST_F(LoginEndMidStep, TheSameOperatorLoggingInAgainEndsNoTurn) {
    log_in("again");
    std::promise<void> logged_in_again;
    std::shared_future<void> relogged = logged_in_again.get_future().share();
    std::size_t before = service_.requests().size();
    service_.script_always([&, relogged](const RecordedRequest&) {
        if (service_.requests().size() > before + 1) {
            ScriptedReply answer;
            answer.pieces = {sse_chunk(R"({"content":"网络正常"})"), "data: [DONE]\n\n"};
            return answer;
        }
        // The first answer waits until the operator has logged in again.
        EXPECT_EQ(relogged.wait_for(60s), std::future_status::ready);
        ScriptedReply call;
        call.pieces = {
            sse_chunk(R"({"tool_calls":[{"index":0,"id":"t1","type":"function","function":{"name":)"
                      R"("suggest_remediation","arguments":"{}"}}]})"),
            "data: [DONE]\n\n"};
        return call;
    });
    auto turn = std::async(std::launch::async, [&] {
        return call("ai_chat", {{"sessionId", "again"}, {"userMessage", "网络怎么样"}});
    });
    ASSERT_TRUE(service_.wait_for_requests(before + 1, 60s));
    log_in_as("A1024", "key-of-the-new-login");
    logged_in_again.set_value();
    EXPECT_EQ(turn.get(), Result<std::string>("null"));
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].authorization, "Bearer test-key");
    EXPECT_EQ(requests[before + 1].authorization, "Bearer key-of-the-new-login");
    EXPECT_EQ(held_key(), "key-of-the-new-login");
    EXPECT_EQ(stored("again"),
              (std::vector<std::string>{"user|-", "assistant|-", "tool|suggest_remediation", "assistant|-"}));
}

// A tool's measurement stops through its run: the latency test ends at its next check and stores nothing.
TEST_F(LoginEndMidStep, ALatencyTestOfAToolStopsWithTheLogin) {
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "latency-" + name_of(how);
        log_in(session);
        ScriptedReply calls;
        calls.pieces = {
            sse_chunk(
                R"({"tool_calls":[{"index":0,"id":"t1","type":"function","function":{"name":)"
                R"("run_latency_test","arguments":"{\"sites\":[{\"name\":\"本机\",\"url\":\"127.0.0.1\"}],)"
                R"(\"request_count\":100}"}}]})"),
            "data: [DONE]\n\n"};
        service_.script(calls);
        std::size_t before = service_.requests().size();
        std::size_t pinged = pings();
        auto turn = std::async(std::launch::async, [&] {
            return call("ai_chat", {{"sessionId", session}, {"userMessage", "测一下"}});
        });
        ASSERT_TRUE(wait_for_pings(pinged + 1));
        end_login(how);
        EXPECT_EQ(turn.get(), kLoginEndedAnswer);
        EXPECT_LT(pings_once_ended() - pinged, 100u) << "the latency test ran to its end";
        EXPECT_EQ(count("latency_samples"), 0);
        EXPECT_EQ(service_.requests().size(), before + 1);
    }
}

// A streamed reply is read and shown no further once the login ended: at most the piece in flight follows.
TEST_F(LoginEndMidStep, AStreamedReplyIsShownNoFurther) {
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "stream-" + name_of(how);
        log_in(session);
        ScriptedReply reply{.gap = 100ms};
        for (int i = 0; i < 100; ++i) reply.pieces.push_back(sse_chunk(R"({"content":"片"})"));
        reply.pieces.push_back("data: [DONE]\n\n");
        service_.script(reply);
        std::size_t before = service_.requests().size();
        std::size_t shown = chunks();
        auto turn = std::async(std::launch::async, [&] {
            return call("ai_chat", {{"sessionId", session}, {"userMessage", "讲讲"}});
        });
        ASSERT_TRUE(eventually([&] { return chunks() >= shown + 3; }));
        end_login(how);
        std::size_t at_end = chunks();
        EXPECT_EQ(turn.get(), kLoginEndedAnswer);
        EXPECT_LE(chunks() - at_end, 1u) << "pieces were shown after the login ended";
        EXPECT_EQ(service_.requests().size(), before + 1);
        EXPECT_EQ(stored(session), std::vector<std::string>{"user|-"});
    }
}

// The skills of a diagnosis stop with the login, and the run answers the login's end, not success.
TEST_F(LoginEndMidStep, ADiagnosisEndsWithTheLogin) {
    for (LoginEnd how : kLoginEnds) {
        SCOPED_TRACE(name_of(how));
        std::string session = "diagnosis-" + name_of(how);
        log_in(session);
        json::Json task = {
            {"type", "latency_test"},
            {"reason", "r"},
            {"params", {{"sites", {{{"name", "本机"}, {"url", "127.0.0.1"}}}}, {"request_count", 100}}},
            {"estimatedSeconds", 1}};
        ASSERT_TRUE(store::update_ai_session_field(
            *state_, session, "plan_json",
            json::dump(json::Json{{"tasks", {task}}, {"totalEstimatedSeconds", 1}, {"explanation", "e"}})));
        std::size_t pinged = pings();
        auto run = std::async(std::launch::async, [&] {
            return call("ai_execute_diagnostics", {{"sessionId", session}});
        });
        ASSERT_TRUE(wait_for_pings(pinged + 1));
        end_login(how);
        EXPECT_EQ(run.get(), kLoginEndedAnswer);
        EXPECT_LT(pings_once_ended() - pinged, 100u) << "the skill's latency test ran to its end";
        EXPECT_EQ(count("latency_samples"), 0);
        // Ended as a stop ends it: failed, with the login's text, also for a program started again.
        EXPECT_EQ(
            column("SELECT status || '|' || COALESCE(error_message, 'NULL') FROM ai_sessions WHERE id = '" +
                   session + "'"),
            std::vector<std::string>{kEndedByTheLogin});
        EXPECT_EQ(stored_after_restart(session), kEndedByTheLogin);
    }
}

// What a login started can be stopped after its end: the stop needs no login, the other commands do.
TEST_F(LoginEndMidStep, AStopNeedsNoLogin) {
    log_in("stopped");
    ASSERT_TRUE(store::set_ai_session_status(*state_, "stopped", "executing"));
    ASSERT_TRUE(commands_.call("log_out"));
    EXPECT_EQ(call("ai_list_sessions", {{"limit", 10}, {"offset", 0}}), kLoginEndedAnswer);
    EXPECT_EQ(call("ai_stop_diagnosis", json::Json::object()), Result<std::string>("null"));
    EXPECT_EQ(column("SELECT status FROM ai_sessions WHERE id = 'stopped'"),
              std::vector<std::string>{"failed"});
}

}  // namespace
}  // namespace pathlyra::ai
