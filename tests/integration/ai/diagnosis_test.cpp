// The diagnosis commands end to end: a real history file, a chat-completions service of the test's own that
// scripts plans, tool calls and reports, and skills of the test's own in place of the measurements.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ai/diagnosis/analyzer.hpp"
#include "ai/diagnosis/diagnosis_run.hpp"
#include "ai/diagnosis/executor.hpp"
#include "ai/diagnosis/install.hpp"
#include "ai/diagnosis/planner.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "ai/tools/tool_answers.hpp"
#include "chat_service.hpp"
#include "core/run_slot.hpp"
#include "store/ai_sessions.hpp"
#include "store/settings.hpp"
#include "support/command_harness.hpp"
#include "support/fake_skill.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai::diagnosis {
namespace {

using namespace std::chrono_literals;
using store::testing::kStartMs;
using test_support::fake_skill;
using testing::ChatService;
using testing::plain_reply;
using testing::ScriptedReply;

// The whole body goes out as one piece, so these tests deal with complete answers rather than with
// a stream cut into parts.
ScriptedReply json_reply(const std::string& body) {
    return ScriptedReply{.content_type = "application/json", .pieces = {body}};
}
// A reply whose first choice carries `message` (a JSON object text).
ScriptedReply message_reply(const std::string& message) {
    return json_reply(plain_reply(message));
}
ScriptedReply content_reply(const std::string& content) {
    // The dump turns the content into a quoted JSON string, so the quotes, line breaks and code
    // fences the tests put in a reply survive inside the message.
    return message_reply(R"({"role":"assistant","content":)" + json::dump(json::Json(content)) + "}");
}
ScriptedReply tool_call_reply(const std::string& id, const std::string& name, const std::string& arguments) {
    // The arguments travel as a JSON string holding text, not as an object, which is what lets a
    // test send arguments that are not JSON. The id and name are pasted in as they are, so they
    // must need no escaping.
    return message_reply(R"({"role":"assistant","content":null,"tool_calls":[{"id":")" + id +
                         R"(","type":"function","function":{"name":")" + name + R"(","arguments":)" +
                         json::dump(json::Json(arguments)) + "}}]}");
}

// A gate a skill waits at until the test opens it.
struct Gate {
    // Guards both `open` and `waiting`. A test that reads `waiting` directly has to take it too.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts arrivals and is not lowered when a skill leaves, so it also tells how many times
    // skills reached the gate during the test.
    int waiting = 0;
    void pass() {
        std::unique_lock lock(mutex);
        // The arrival is counted and announced before the wait begins. A test blocked in
        // wait_for_waiters could otherwise not learn that the skill is here.
        ++waiting;
        changed.notify_all();
        // The wait is bounded, so a test that ends early without opening the gate does not leave a
        // thread stuck for good. After 20 s the skill goes on as if the gate had opened.
        changed.wait_for(lock, 20s, [&] { return open; });
    }
    // Counts as waiting without stopping.
    void pass_through() {
        std::lock_guard lock(mutex);
        ++waiting;
        changed.notify_all();
    }
    bool wait_for_waiters(int count) {
        std::unique_lock lock(mutex);
        // The count is a lower bound: one waiter is enough for wait_for_waiters(1), and so is a
        // skill that has already moved on. False means the minute ran out.
        return changed.wait_for(lock, 60s, [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        // The gate stays open from here on, so a skill that arrives later passes without stopping.
        // notify_all is needed because skills and tests wait on the same condition variable for
        // different things.
        open = true;
        changed.notify_all();
    }
};

// The fixture joins the commands, a store and the scripted service into one program. A test writes
// sessions and plans straight into the store, scripts what the model answers, runs commands by
// name, then reads back the session row, the sent requests and the progress events. state_, clock_
// and dir_ come from the base class.
class Diagnosis : public store::testing::StoreTest {
  public:
    void SetUp() override {
        // The base set-up has to come first, because state_ is handed to the commands right after
        // it.
        StoreTest::SetUp();
        commands_.states.add(state_);
        commands_.states.add(secrets_);
        ClientLimits limits;
        limits.rate_limit_wait = 100ms;
        // The skills are handed over as a function, not as a finished registry. Their bodies reach
        // into gate_, so the fixture must outlive the skills still running.
        install_diagnosis(commands_.registry, limits, [this] { return skills(); });
        set_credentials(service_.base_url(), "test-key");
        // Events may come from the threads that run the skills, hence the lock. Payloads are kept
        // as text and parsed later in events(); events of other names are dropped.
        commands_.events.attach_window([this](std::string_view name, const std::string& payload) {
            std::lock_guard lock(mutex_);
            if (name == kDiagnosisProgressEvent) events_.push_back(payload);
        });
    }
    void TearDown() override {
        // The gate opens before anything is shut down. A skill still standing in it could
        // otherwise hold up the shutdowns until its 20 s limit.
        gate_.release();
        // Members are destroyed in reverse order, so events_, mutex_ and gate_ go before
        // commands_. Work that still uses them must therefore end here and not be left to the
        // destructors.
        commands_.pool.shutdown();
        // A skill a replaced run left behind still reports its end; it must not outlive the fixture.
        if (auto runs = commands_.states.find<DiagnosisRunState>()) runs->skills.shutdown();
    }

    void set_credentials(const std::string& url, const std::string& key) {
        // Address and key are written under one lock, so a command reading the credentials does
        // not see a new address with an old key.
        auto held = secrets_->credentials.lock();
        (*held)->api_base_url = url;
        (*held)->api_key = key;
    }
    // The skills every run gets; the bodies are the test's.
    SkillRegistry skills() {
        // Between them the skills cover the ways a task can end: a result, a result with its own
        // progress, a returned failure, a throw, a wait that can be stopped and a wait that
        // cannot.
        SkillRegistry registry;
        register_by_name(
            registry, fake_skill("latency_test", [](const SkillContext& context, json::Json params) {
                // Echoes its parameters and the scene, so a test can see from the outcome what the
                // executor passed in.
                return Result<json::Json>(json::Json{{"data", {{"params", params}, {"scene", context.scene}}},
                                                     {"preview", "延迟 20ms"}});
            }));
        register_by_name(
            registry, fake_skill("resource_monitor", [](const SkillContext& context, json::Json) {
                // The seven steps arrive as 12, 25, 38, 51, 64, 77 and 90 percent, which leaves 0
                // and 100 to the executor's own start and end events.
                for (std::uint64_t i = 0; i < 7; ++i)
                    emit_skill_progress(context, "resource_monitor", skill_progress_pct(i, 7));
                // The preview is a number on purpose: the outcome keeps the 5, while the completed
                // event carries null in its place.
                return Result<json::Json>(json::Json{{"data", json::Json::array()}, {"preview", 5}});
            }));
        // Returns its parameters as data. When a plan names this type twice, the `n` in the
        // outcome tells which of the two tasks ran.
        register_by_name(registry, fake_skill("speed_test", [](const SkillContext&, json::Json params) {
                             return Result<json::Json>(json::Json{{"data", params}, {"preview", "测速"}});
                         }));
        register_by_name(registry, fake_skill("optical_check", [](const SkillContext&, json::Json) {
                             // A returned failure counts as this task's outcome, stored as an
                             // "error" entry. It does not fail the run, unlike the throw below.
                             return Result<json::Json>(fail(std::string("缺少公网 IP")));
                         }));
        // The return type is spelled out because the body has no return statement to deduce it
        // from; the lambda would otherwise return void.
        register_by_name(registry,
                         fake_skill("throwing", [](const SkillContext&, json::Json) -> Result<json::Json> {
                             throw std::runtime_error("boom");
                         }));
        register_by_name(registry, fake_skill("sleeping", [this](const SkillContext& context, json::Json) {
                             // Reports its arrival first, so a test knows the skill is inside its
                             // wait before it stops the diagnosis.
                             gate_.pass_through();
                             // True means the full minute passed, false that the wait was cut
                             // short. The text "stopped" in an outcome or event is therefore proof
                             // that the stop reached the skill.
                             if (context.wait_for(60s))
                                 return Result<json::Json>(json::Json{{"data", "slept"}});
                             return Result<json::Json>(fail(std::string("stopped")));
                         }));
        register_by_name(registry, fake_skill("waiting", [this](const SkillContext&, json::Json) {
                             // Does not look at the context, so stopping the diagnosis cannot end
                             // this skill; the gate or its 20 s limit can. The null data checks
                             // that an outcome may hold no value.
                             gate_.pass();
                             return Result<json::Json>(json::Json{{"data", nullptr}, {"preview", "等完了"}});
                         }));
        return registry;
    }

    void add_session(const std::string& id, const std::string& policy, const std::string& scene = "normal") {
        // The two times lie 3,600,000 ms, one hour, apart and end at the test clock's start. The
        // new session's status reads "summarizing". A failed ASSERT here leaves this helper, not
        // the test that called it.
        ASSERT_TRUE(store::insert_ai_session(*state_, id, policy, scene, kStartMs - 3'600'000, kStartMs));
    }
    void store_plan(const std::string& id, const std::string& plan) {
        // Writes the column directly instead of calling ai_update_plan, so a test of the execution
        // does not depend on that command.
        ASSERT_TRUE(store::update_ai_session_field(*state_, id, "plan_json", plan));
    }
    std::string plan_of(std::initializer_list<std::string> types) {
        json::Json tasks = json::Json::array();
        int n = 0;
        for (const auto& type : types)
            tasks.push_back(
                {{"type", type}, {"reason", "r"}, {"params", {{"n", ++n}}}, {"estimatedSeconds", 1}});
        return json::dump(json::Json{{"tasks", tasks}, {"totalEstimatedSeconds", 1}, {"explanation", "e"}});
    }
    // Runs `name` for session s1 while the model holds its answer, ends the program once the request has
    // arrived, and gives what the command answered.
    command::CommandAnswer call_ended_while_the_model_answers(const std::string& name) {
        ScriptedReply held = content_reply("晚了");
        // The delay lasts longer than the limits checked below, so an answer in time can come from
        // the cut and not from the model.
        held.head_delay = 60s;
        service_.script(std::move(held));
        // The command blocks until it is answered, so it needs a thread of its own while this one
        // ends the program.
        auto answer = std::async(std::launch::async, [&] { return call(name, {{"sessionId", "s1"}}); });
        // Without this wait the slots could close before the request went out, and the test would
        // not reach the case of a request under way.
        EXPECT_TRUE(service_.wait_for_requests(1, 60s));
        auto closing = std::chrono::steady_clock::now();
        // Closing the run slots is how these tests end the program: it stops the work the slots
        // hold without naming a newer diagnosis as the cause.
        for (const auto& slot : commands_.registry.run_slots()) slot->close();
        // Cut short, it ends far before the 60 s the model holds its answer.
        EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << "the request was not cut short";
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 30s);
        return answer.get();
    }
    // Polls the state the test asserts, for at most 60 s.
    static bool wait_until(const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        // One last look after the deadline, so a state reached during the final 10 ms sleep still
        // counts.
        return done();
    }
    // The sessions still on their way.
    std::int64_t unfinished() {
        // "completed" and "failed" are absent because they are final. Zero here means no session
        // was left looking as if a step were still to come.
        return count("ai_sessions", "status IN ('summarizing', 'planning', 'executing', 'analyzing')");
    }
    // ai_analyze of `id` in the background, the model holding its answer ("迟到的报告") until the service
    // stops; returns once the request has arrived.
    std::future<command::CommandAnswer> analysis_held_by_the_model(const std::string& id) {
        ScriptedReply held = content_reply(R"({"overallScore":10,"summary":"迟到的报告"})");
        held.head_delay = 60s;
        service_.script(std::move(held));
        // Remembers how many requests came before, so that the wait below is for this analysis and
        // not met by an earlier request. With 2 already received it waits for the third.
        std::size_t asked = service_.requests().size();
        // The id is copied into the task because the future outlives this function. A future from
        // std::async also waits in its destructor, so a test leaving early still waits for the
        // command to end.
        auto answer = std::async(std::launch::async, [this, id] {
            return call("ai_analyze", {{"sessionId", id}});
        });
        EXPECT_TRUE(service_.wait_for_requests(asked + 1, 60s));
        return answer;
    }
    command::CommandAnswer call(const std::string& name, const json::Json& arguments) {
        return commands_.call(name, json::dump(arguments));
    }
    json::Json session(const std::string& id) {
        auto loaded = store::load_ai_session(*state_, id);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        // A failed load is reported and gives a null value, so the test goes on and its
        // comparisons fail instead of reading a missing session. Fields carry the camelCase names
        // of the commands' answers.
        return loaded ? json::to_value(loaded->session) : json::Json();
    }
    std::vector<json::Json> events() {
        // Copies and parses under the lock, so a test can go through the result while skills are
        // still sending events.
        std::lock_guard lock(mutex_);
        std::vector<json::Json> parsed;
        for (const auto& text : events_) parsed.push_back(json::Json::parse(text));
        return parsed;
    }
    // The events of one task type as "status pct preview error".
    std::vector<std::string> events_of(const std::string& type) {
        std::vector<std::string> lines;
        for (const auto& event : events()) {
            if (event["taskType"] != type) continue;
            // The values are dumped, not read as text, so a missing preview shows as null and a
            // present one keeps its quotes: `running 0 null null` against `completed 100 "测速"
            // null`.
            lines.push_back(event["status"].get<std::string>() + " " + event["progressPct"].dump() + " " +
                            event["resultPreview"].dump() + " " + event["error"].dump());
        }
        return lines;
    }
    // The index starts at 0 in order of arrival. at() throws when that request was not made, which
    // fails the test there.
    json::Json request(std::size_t index) { return json::Json::parse(service_.requests().at(index).body); }
    std::vector<std::string> stored_messages() {
        // In SQL, joining anything with NULL gives NULL, so one missing column would wipe out the
        // whole line. COALESCE puts "-" in its place, and ordering by id gives the order in which
        // the messages were stored.
        return column(
            "SELECT role || '|' || COALESCE(content, '-') || '|' || COALESCE(tool_name, '-') || '|' || "
            "COALESCE(tool_call_id, '-') || '|' || COALESCE(tool_response_summary, '-') FROM ai_messages "
            "ORDER BY id");
    }

    std::shared_ptr<AiSecretsState> secrets_ = std::make_shared<AiSecretsState>();
    test_support::CommandHarness commands_;
    ChatService service_;
    Gate gate_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// ---- planning ----------------------------------------------------------------------------------------

TEST_F(Diagnosis, ObservationOnlyPlanIsStoredWithoutAskingTheModel) {
    // The policy "none" asks for no active measurements, so the plan can be made without the
    // model.
    add_session("s1", "none");
    auto answer = call("ai_generate_plan", {{"sessionId", "s1"}});
    ASSERT_TRUE(answer) << answer.error();
    // The answer lists its keys alphabetically, while the stored text below keeps the plan's own
    // field order. Both hold the same plan, so the two strings must not be swapped.
    EXPECT_EQ(answer->text, R"({"explanation":"用户选择纯观测模式,跳过主动探测,直接基于历史数据分析。",)"
                            R"("tasks":[],"totalEstimatedSeconds":0})");
    EXPECT_TRUE(service_.requests().empty());
    auto stored = session("s1");
    EXPECT_EQ(stored["planJson"],
              R"({"tasks":[],"totalEstimatedSeconds":0,)"
              R"("explanation":"用户选择纯观测模式,跳过主动探测,直接基于历史数据分析。"})");
    EXPECT_EQ(stored["totalTokensUsed"], 0);
    EXPECT_EQ(stored["status"], "executing");

    // Unconfigured, the step fails first and stores nothing.
    add_session("s2", "none");
    // A key of one space counts as not configured. The check comes before the policy is looked at,
    // so even a plan that needs no model is refused.
    set_credentials(service_.base_url(), " ");
    EXPECT_EQ(call("ai_generate_plan", {{"sessionId", "s2"}}).error(), kNotConfiguredText);
    EXPECT_EQ(session("s2")["status"], "summarizing");
    EXPECT_TRUE(session("s2")["planJson"].is_null());
}

TEST_F(Diagnosis, ModelPlanIsReadFromItsReplyAndStoredInCamelCase) {
    add_session("s1", "force_all", "live");
    ASSERT_TRUE(store::update_ai_session_field(*state_, "s1", "summary_json", R"({"k":1})"));
    // The reply has prose around a fenced block and snake_case field names. The plan is cut out of
    // it and its own fields are renamed, but the contents of "params" belong to the skill, so
    // request_count stays as it is.
    service_.script(content_reply(
        "好的,计划如下:\n```json\n{\"tasks\": [{\"type\": \"latency_test\", \"reason\": \"测一下延迟\", "
        "\"params\": {\"request_count\": 10}, \"estimated_seconds\": 40}], \"total_estimated_seconds\": 99, "
        "\"explanation\": \"先测延迟\"}\n```\n以上。"));
    auto answer = call("ai_generate_plan", {{"sessionId", "s1"}});
    ASSERT_TRUE(answer) << answer.error();
    // The total of 99 is kept as the model gave it, although the one task says 40; it is not added
    // up again.
    EXPECT_EQ(answer->text, R"({"explanation":"先测延迟","tasks":[{"estimatedSeconds":40,"params":)"
                            R"({"request_count":10},"reason":"测一下延迟","type":"latency_test"}],)"
                            R"("totalEstimatedSeconds":99})");
    auto stored = session("s1");
    EXPECT_EQ(stored["planJson"],
              R"({"tasks":[{"type":"latency_test","reason":"测一下延迟","params":)"
              R"({"request_count":10},"estimatedSeconds":40}],"totalEstimatedSeconds":99,)"
              R"("explanation":"先测延迟"})");
    // A scripted reply of this kind counts 5 tokens. The analysis test further down needs three
    // replies and ends at 15.
    EXPECT_EQ(stored["totalTokensUsed"], 5);
    EXPECT_EQ(stored["status"], "executing");

    auto sent = request(0);
    // The planner offers the model no tools; the skills are described in the prompt text instead.
    EXPECT_FALSE(sent.contains("tools"));
    ASSERT_EQ(sent["messages"].size(), 2u);
    EXPECT_EQ(sent["messages"][1], (json::Json{{"content", "请生成诊断计划"}, {"role", "user"}}));
    std::string prompt = sent["messages"][0]["content"];
    EXPECT_NE(prompt.find("## 当前场景\n直播场景 — "), std::string::npos);
    EXPECT_NE(prompt.find("## 探测策略(用户指定):force_all"), std::string::npos);
    // The stored summary goes into the prompt unchanged, between blank lines.
    EXPECT_NE(prompt.find("\n\n{\"k\":1}\n\n"), std::string::npos);
    // The skills are listed by name: optical_check follows latency_test directly, although two
    // others were registered between them.
    EXPECT_NE(prompt.find("- latency_test: 测试技能(耗时约 1 秒)\n- optical_check: "), std::string::npos);
}

TEST_F(Diagnosis, UnusablePlanRepliesFailAndLeaveTheSessionAsItWas) {
    // The cases run on this one session, so a failure must also leave it free for the next
    // attempt.
    add_session("s1", "smart");
    struct Case {
        ScriptedReply reply;
        std::string error;
        std::optional<std::string> kind;  // the service's own refusals are told apart from the others
    };
    std::vector<Case> cases;
    // No choice at all and a choice without content give the planner the same error. The analysis
    // tells the two apart.
    cases.push_back({json_reply(R"({"id":"c","choices":[]})"), "AI 未返回诊断计划"});
    cases.push_back({message_reply(R"({"role":"assistant","content":null})"), "AI 未返回诊断计划"});
    // The fence is marked JSON in capitals and is not taken off, so reading fails at the very
    // first character. The lower-case fence in the test above is accepted.
    cases.push_back(
        {content_reply("```JSON\n{\"tasks\":[],\"totalEstimatedSeconds\":0,\"explanation\":\"\"}\n```"),
         "诊断计划格式异常: expected value at line 1 column 1"});
    // Column 38 is the closing brace: the text is 38 characters long, and a missing field is
    // noticed when the object ends.
    cases.push_back({content_reply(R"({"tasks":[],"totalEstimatedSeconds":0})"),
                     "诊断计划格式异常: missing field `explanation` at line 1 column 38"});
    // Both braces are there but in the wrong order, so there is no object between them to cut out.
    // It must end as a format error like the others.
    cases.push_back({content_reply("} 说明 {"), "诊断计划格式异常: expected value at line 1 column 1"});
    cases.push_back({ScriptedReply{.status = 401, .content_type = "text/plain", .pieces = {"token expired"}},
                     "TOKEN_EXPIRED: token expired", "keyExpired"});
    cases.push_back({ScriptedReply{.status = 503, .content_type = "text/plain", .pieces = {"busy"}},
                     "AI service is temporarily unavailable. Please try again later.", "serviceFailed"});
    cases.push_back({ScriptedReply{.status = 404, .content_type = "text/plain", .pieces = {"gone"}},
                     "API request failed (404 Not Found): gone", "serviceFailed"});
    for (auto& c : cases) {
        service_.script(std::move(c.reply));
        auto answer = call("ai_generate_plan", {{"sessionId", "s1"}});
        EXPECT_EQ(answer.error(), c.error);
        // The kind is set for the service's refusals and stays unset for replies that arrived but
        // could not be used.
        EXPECT_EQ(answer.kind, c.kind) << c.error;
    }
    auto stored = session("s1");
    EXPECT_EQ(stored["status"], "summarizing");
    EXPECT_TRUE(stored["planJson"].is_null());
    // An unknown session fails with the store's own message, before the model could be asked.
    EXPECT_EQ(call("ai_generate_plan", {{"sessionId", "missing"}}).error(), "Query returned no rows");
}

TEST_F(Diagnosis, UpdatedPlanIsStoredUncheckedAndRefusedOnlyWhenRun) {
    add_session("s1", "smart");
    // The command stores the text without parsing it. A plan that cannot be read is noticed in
    // ai_execute_diagnostics.
    auto answer = call("ai_update_plan", {{"sessionId", "s1"}, {"planJson", "not json"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, "null");
    EXPECT_EQ(session("s1")["planJson"], "not json");
    // The parser takes the "n" for the start of null and stumbles over the "o", hence column 2.
    EXPECT_EQ(call("ai_execute_diagnostics", {{"sessionId", "s1"}}).error(),
              "expected ident at line 1 column 2");
    store_plan("s1", R"({"tasks":[],"totalEstimatedSeconds":0})");
    EXPECT_EQ(call("ai_execute_diagnostics", {{"sessionId", "s1"}}).error(),
              "missing field `explanation` at line 1 column 38");
    add_session("s2", "smart");
    // Two refused runs have not moved the session on, so a corrected plan can still be stored and
    // run.
    EXPECT_EQ(session("s1")["status"], "summarizing");
    EXPECT_EQ(call("ai_execute_diagnostics", {{"sessionId", "s2"}}).error(), "No plan found");
}

// ---- executing ---------------------------------------------------------------------------------------

TEST_F(Diagnosis, ExecutorRunsEveryTaskAndGathersOutcomesByType) {
    add_session("s1", "smart", "");
    // Six tasks with five types: speed_test stands first and last, so its `n` is 1 or 6. One type
    // is unknown and one skill returns a failure.
    ASSERT_TRUE(store::update_ai_session_field(*state_, "s1", "plan_json",
                                               plan_of({"speed_test", "latency_test", "optical_check",
                                                        "resource_monitor", "no_such_skill", "speed_test"})));
    auto answer = call("ai_execute_diagnostics", {{"sessionId", "s1"}});
    ASSERT_TRUE(answer) << answer.error();
    // Compared as parsed values, so key order does not matter. The unknown and the failing skill
    // become "error" entries beside the results, and the command as a whole succeeds.
    EXPECT_EQ(json::Json::parse(answer->text), json::Json::parse(R"({
                "latency_test": {"data": {"params": {"n": 2}, "scene": ""}, "preview": "延迟 20ms"},
                "no_such_skill": {"error": "Unknown skill: no_such_skill"},
                "optical_check": {"error": "缺少公网 IP"},
                "resource_monitor": {"data": [], "preview": 5},
                "speed_test": {"data": {"n": 6}, "preview": "测速"}})"));
    // Finishing the run moves the session on even though two of its outcomes are errors.
    EXPECT_EQ(session("s1")["status"], "analyzing");

    EXPECT_EQ(events_of("latency_test"),
              (std::vector<std::string>{"running 0 null null", R"(completed 100 "延迟 20ms" null)"}));
    // A type that names no skill still gets a start event before its failure, so a listener sees
    // the same sequence as for a real task.
    EXPECT_EQ(events_of("no_such_skill"),
              (std::vector<std::string>{"running 0 null null",
                                        R"(failed null null "Unknown skill: no_such_skill")"}));
    EXPECT_EQ(events_of("optical_check"),
              (std::vector<std::string>{"running 0 null null", R"(failed null null "缺少公网 IP")"}));
    // The skill's own steps between the executor's start and end; a preview that is no text is left out.
    EXPECT_EQ(events_of("resource_monitor"),
              (std::vector<std::string>{"running 0 null null", "running 12 null null", "running 25 null null",
                                        "running 38 null null", "running 51 null null",
                                        "running 64 null null", "running 77 null null",
                                        "running 90 null null", "completed 100 null null"}));
    // Of the two speed tests only the later ran: its outcome is the one kept.
    EXPECT_EQ(events_of("speed_test"),
              (std::vector<std::string>{"running 0 null null", R"(completed 100 "测速" null)"}));
    for (const auto& event : events()) {
        // The six fields are sessionId, taskType, status, progressPct, resultPreview and error.
        // Fields without a value are sent as null and not left out.
        EXPECT_EQ(event.size(), 6u) << event.dump();
        EXPECT_EQ(event["sessionId"], "s1");
    }
}

TEST_F(Diagnosis, EmptyPlanMovesOnWithoutEvents) {
    add_session("s1", "smart");
    // A plan without tasks is valid: the step has nothing to run but must still bring the session
    // to "analyzing", or the diagnosis would stop here.
    store_plan("s1", plan_of({}));
    auto answer = call("ai_execute_diagnostics", {{"sessionId", "s1"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, "{}");
    EXPECT_EQ(session("s1")["status"], "analyzing");
    EXPECT_TRUE(events().empty());
}

TEST_F(Diagnosis, ThrowingSkillFailsTheRunButNotTheProcess) {
    add_session("s1", "smart", "live");
    store_plan("s1", plan_of({"latency_test", "throwing"}));
    // The exception is caught and its text becomes the command's error. Unlike a returned failure
    // it fails the whole run, even though latency_test works.
    EXPECT_EQ(call("ai_execute_diagnostics", {{"sessionId", "s1"}}).error(), "Task join error: boom");
    // The session keeps its earlier status, so the run can be tried again with another plan, as
    // happens below.
    EXPECT_EQ(session("s1")["status"], "summarizing");
    EXPECT_EQ(
        events_of("throwing"),
        (std::vector<std::string>{"running 0 null null", R"(failed null null "Task join error: boom")"}));
    // The core goes on: the next run is taken.
    store_plan("s1", plan_of({"latency_test"}));
    auto again = call("ai_execute_diagnostics", {{"sessionId", "s1"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(json::Json::parse(again->text)["latency_test"]["data"]["scene"], "live");
}

TEST_F(Diagnosis, ANewerDiagnosisStopsTheSkillsOfTheOneUnderWay) {
    add_session("s1", "smart");
    // Moves the clock between the two inserts, so s2 is the later diagnosis.
    clock_.advance(1000);
    add_session("s2", "none");
    store_plan("s1", plan_of({"throwing", "sleeping"}));
    // The throw answers the command while the sleeping task still measures and holds the diagnosis.
    EXPECT_EQ(call("ai_execute_diagnostics", {{"sessionId", "s1"}}).error(), "Task join error: boom");
    ASSERT_TRUE(gate_.wait_for_waiters(1));
    // The command has answered, but the diagnosis is held until its last skill ends. Another step
    // of the same session is therefore refused as busy and does not run alongside.
    auto refused = call("ai_generate_plan", {{"sessionId", "s1"}});
    EXPECT_EQ(refused.error(), kDiagnosisStepRunningText);
    EXPECT_EQ(refused.kind, "busy");

    // s2 has the policy "none", so its plan needs no scripted reply. Taking this step is enough to
    // end s1.
    ASSERT_TRUE(call("ai_generate_plan", {{"sessionId", "s2"}}));
    EXPECT_EQ(session("s2")["status"], "executing");
    EXPECT_EQ(session("s1")["status"], "failed");
    EXPECT_EQ(session("s1")["errorMessage"], kDiagnosisReplacedText);
    // The skill's wait was cut short at once, not after its minute.
    ASSERT_TRUE(wait_until([&] { return events_of("sleeping").size() == 2; }));
    EXPECT_EQ(events_of("sleeping")[1], R"(failed null null "stopped")");
    // Once replaced, a session is over for good: its stored plan is still there, but it is not run
    // again.
    EXPECT_EQ(call("ai_execute_diagnostics", {{"sessionId", "s1"}}).error(), kDiagnosisEndedText);
}

TEST_F(Diagnosis, AReplacedExecutionAnswersAtOnce) {
    add_session("s1", "smart");
    add_session("s2", "none");
    store_plan("s1", plan_of({"latency_test", "waiting"}));
    auto first = std::async(std::launch::async, [&] {
        return call("ai_execute_diagnostics", {{"sessionId", "s1"}});
    });
    // The second diagnosis must not start before the skill is inside the gate, or there would be
    // no execution to replace.
    ASSERT_TRUE(gate_.wait_for_waiters(1));
    auto planned = call("ai_generate_plan", {{"sessionId", "s2"}});
    ASSERT_TRUE(planned) << planned.error();
    // The waiting skill does not hear a stop; the command answers without it.
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(first.get().error(), kDiagnosisReplacedText);
    // The skill is still standing in the gate although its command has been answered. Opening it
    // lets the skill finish.
    gate_.release();
    EXPECT_EQ(session("s1")["status"], "failed");
}

TEST_F(Diagnosis, ShutdownCutsASkillsWaitShort) {
    add_session("s1", "smart");
    store_plan("s1", plan_of({"sleeping"}));
    auto answer = std::async(std::launch::async, [&] {
        return call("ai_execute_diagnostics", {{"sessionId", "s1"}});
    });
    ASSERT_TRUE(gate_.wait_for_waiters(1));
    // A shutdown is not a replacement. The skill's wait ends, its failure is collected like any
    // other outcome, and the command answers with success, not with an error.
    for (const auto& slot : commands_.registry.run_slots()) slot->close();
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, R"({"sleeping":{"error":"stopped"}})");
}

// ---- the newest diagnosis wins -------------------------------------------------------------------------

TEST_F(Diagnosis, StartingAgainDuringTheAnalysisReplacesTheAbandonedRun) {
    add_session("s1", "none");
    // Brings s1 to "executing" without a request to the service, so the held analysis is the first
    // one.
    ASSERT_TRUE(call("ai_generate_plan", {{"sessionId", "s1"}}));
    auto abandoned = analysis_held_by_the_model("s1");

    // The page's next start: a summary brought the new session to "planning", then plan and analysis.
    clock_.advance(1000);
    add_session("s2", "none");
    // Set directly, in place of a summary. Being on its way alone does not end s1; the plan step
    // below takes over.
    ASSERT_TRUE(store::set_ai_session_status(*state_, "s2", "planning"));
    // Replies are handed out in the order scripted. The held one already belongs to s1's request,
    // so this one goes to s2.
    service_.script(content_reply(R"({"overallScore":90,"summary":"新的报告"})"));
    ASSERT_TRUE(call("ai_generate_plan", {{"sessionId", "s2"}}));
    auto report = call("ai_analyze", {{"sessionId", "s2"}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(json::Json::parse(report->text)["summary"], "新的报告");

    // The abandoned analysis was cut off; its answer, let go now, goes nowhere.
    ASSERT_EQ(abandoned.wait_for(30s), std::future_status::ready) << "the abandoned request was not cut off";
    EXPECT_EQ(abandoned.get().error(), kDiagnosisReplacedText);
    // Stopping the service lets go of the held reply, so the checks below see what is stored after
    // the late answer had its chance.
    service_.stop();
    auto s1 = session("s1");
    EXPECT_EQ(s1["status"], "failed");
    EXPECT_EQ(s1["errorMessage"], kDiagnosisReplacedText);
    // Neither the late report nor a message of the cut-off conversation may reach the store.
    EXPECT_TRUE(s1["reportJson"].is_null());
    EXPECT_EQ(count("ai_messages", "session_id = 's1'"), 0);
    EXPECT_EQ(session("s2")["status"], "completed");
    EXPECT_EQ(unfinished(), 0);
}

TEST_F(Diagnosis, RefusedStepsSayWhyAndLeaveNoSessionOnItsWay) {
    // Created and completed before s1, so it stands for an older diagnosis whose report must
    // survive the refusal below.
    add_session("done", "none");
    ASSERT_TRUE(store::complete_ai_session(*state_, "done", "{}", 0));
    add_session("abandoned", "none");
    ASSERT_TRUE(store::set_ai_session_status(*state_, "abandoned", "planning"));
    clock_.advance(1000);
    add_session("s1", "none");
    auto running = analysis_held_by_the_model("s1");
    // Starting s1 ended the diagnosis its summary had left on its way.
    EXPECT_EQ(session("abandoned")["status"], "failed");
    EXPECT_EQ(session("abandoned")["errorMessage"], kDiagnosisReplacedText);
    struct Case {
        std::string command, session, error, status_after;
    };
    // The cases run in this order while s1's analysis is held. For s1 the expected status is still
    // "summarizing", because an analysis does not change the status while it runs.
    const std::vector<Case> cases{
        // A second step of the running diagnosis: refused, the running one goes on.
        {"ai_analyze", "s1", std::string(kDiagnosisStepRunningText), "summarizing"},
        // An older diagnosis never displaces a newer one; its completed report stays.
        {"ai_analyze", "done", std::string(kNewerDiagnosisRunningText), "completed"},
        {"ai_generate_plan", "abandoned", std::string(kDiagnosisEndedText), "failed"},
        {"ai_generate_plan", "missing", "Query returned no rows", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, {{"sessionId", c.session}}).error(), c.error)
            << c.command << " " << c.session;
        // The missing session has no row to read, so its case names no status.
        if (!c.status_after.empty()) {
            EXPECT_EQ(session(c.session)["status"], c.status_after) << c.session;
        }
    }
    // A wait of 0 s only asks whether the future is ready. It must still be pending after the
    // refusals.
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "a refusal stopped the running analysis";

    // "新建诊断": the analysis stops, and a session its summary had brought to "planning" is over as well.
    clock_.advance(1000);
    add_session("summarized", "none");
    ASSERT_TRUE(store::set_ai_session_status(*state_, "summarized", "planning"));
    // The stop names no session: it ends the running analysis and also "summarized", which has no
    // step running.
    ASSERT_TRUE(call("ai_stop_diagnosis", json::Json::object()));
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get().error(), kDiagnosisStoppedText);
    EXPECT_EQ(session("summarized")["errorMessage"], kDiagnosisStoppedText);
    EXPECT_EQ(unfinished(), 0);
    // A summary that ends after the stop does not bring its session back.
    ASSERT_TRUE(store::set_ai_session_status(*state_, "summarized", "planning"));
    EXPECT_EQ(session("summarized")["status"], "failed");
}

TEST_F(Diagnosis, AnEndedDiagnosisIsStoredWithWhatEndedIt) {
    struct Case {
        std::string cause;
        std::function<void()> end;
        std::string_view text;
    };
    const std::vector<Case> cases{
        // "新建诊断", a new start or the page left: the staff member stopped it, nothing replaced it.
        {"stopped", [&] { ASSERT_TRUE(call("ai_stop_diagnosis", json::Json::object())); },
         kDiagnosisStoppedText},
        // A step of a newer session took over.
        {"replaced",
         [&] {
             // The newer session needs a later time than the one being analysed, since an older
             // diagnosis is refused and does not take over.
             clock_.advance(1000);
             add_session("newer", "none");
             ASSERT_TRUE(call("ai_generate_plan", {{"sessionId", "newer"}}));
         },
         kDiagnosisReplacedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // Each round starts a session later than those before it, so that its own steps are not
        // turned away.
        clock_.advance(1000);
        add_session(c.cause, "none");
        ASSERT_TRUE(call("ai_generate_plan", {{"sessionId", c.cause}}));
        auto running = analysis_held_by_the_model(c.cause);
        c.end();
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(running.get().error(), c.text);
        EXPECT_EQ(session(c.cause)["status"], "failed");
        EXPECT_EQ(session(c.cause)["errorMessage"], c.text);
    }
    service_.stop();
    // After a restart each reads as it was stored.
    auto reopened = store::init_data_store(dir_ / "data", clock_);
    ASSERT_TRUE(reopened) << reopened.error();
    for (const auto& c : cases) {
        auto loaded = store::load_ai_session(**reopened, c.cause);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(json::to_value(loaded->session)["status"], "failed") << c.cause;
        EXPECT_EQ(loaded->session.errorMessage, std::string(c.text)) << c.cause;
    }
}

TEST_F(Diagnosis, APlanOfHundredsRunsOneTaskPerTypeAndLeavesThePoolToTheCommands) {
    add_session("s1", "smart");
    add_session("s2", "smart");
    // A model's plan of 604 tasks: 600 of one slow skill, then four that name none.
    std::vector<std::string> types(600, "waiting");
    // x1 appears twice, so these four tasks have three types. With "waiting" that makes four
    // outcomes from 604 tasks.
    for (const char* unknown : {"x1", "x2", "x1", "x3"}) types.push_back(unknown);
    json::Json tasks = json::Json::array();
    for (const auto& type : types)
        tasks.push_back({{"type", type}, {"reason", "r"}, {"params", {}}, {"estimatedSeconds", 1}});
    store_plan("s1",
               json::dump(json::Json{{"tasks", tasks}, {"totalEstimatedSeconds", 1}, {"explanation", "e"}}));
    auto running = std::async(std::launch::async, [&] {
        return call("ai_execute_diagnostics", {{"sessionId", "s1"}});
    });
    ASSERT_TRUE(gate_.wait_for_waiters(1));
    // While the skill waits, another asynchronous command is answered.
    auto other = call("ai_update_plan", {{"sessionId", "s2"}, {"planJson", "{}"}});
    EXPECT_TRUE(other) << other.error();
    gate_.release();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    auto answer = running.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::Json::parse(answer->text),
              json::Json::parse(R"({"waiting": {"data": null, "preview": "等完了"},
                                    "x1": {"error": "Unknown skill: x1"}, "x2": {"error": "Unknown skill: x2"},
                                    "x3": {"error": "Unknown skill: x3"}})"));
    {
        std::lock_guard lock(gate_.mutex);
        // One arrival for 600 tasks: the repeated ones were dropped before they ran, not run and
        // then overwritten.
        EXPECT_EQ(gate_.waiting, 1);
    }
    EXPECT_EQ(events_of("waiting").size(), 2u);
    // A start and a failure. The second x1 sent no events of its own.
    EXPECT_EQ(events_of("x1").size(), 2u);
}

// ---- analysing ---------------------------------------------------------------------------------------

TEST_F(Diagnosis, AnalysisRunsToolsStoresTheReportAndCompletesTheSession) {
    add_session("s1", "none", "normal");
    // Puts the session where a finished plan would leave it, without making one.
    ASSERT_TRUE(store::set_ai_session_status(*state_, "s1", "executing"));
    service_.script(
        tool_call_reply("call-1", "suggest_remediation", R"({"action":"flush_dns","reason":"慢"})"));
    // The tool name is looked up first: the stored error speaks of the unknown tool and not of the
    // unreadable arguments. The analysis goes on after it.
    service_.script(tool_call_reply("call-2", "no_such_tool", "not json"));
    // The report uses snake_case names, carries an "id" the report has no place for, and leaves
    // out evidence, impact, difficulty and highlights.
    service_.script(content_reply(
        "```json\n{\"overall_score\": 72, \"summary\": \"整体良好\", \"findings\": [{\"title\": "
        "\"延迟偏高\", "
        "\"severity\": \"medium\", \"description\": \"d\", \"related_metrics\": [\"平均延迟\"], \"id\": 3}], "
        "\"recommendations\": [{\"title\": \"换 DNS\", \"description\": \"d\", \"priority\": \"low\", "
        "\"action_id\": \"flush_dns\"}]}\n```"));
    auto answer = call("ai_analyze", {{"sessionId", "s1"}});
    ASSERT_TRUE(answer) << answer.error();
    // The stored form: the extra "id" is gone, missing lists are [], missing texts are empty, and
    // the score 72 is written as 72.0. The order of the fields matters, since the stored text is
    // compared letter by letter.
    const std::string report =
        R"({"overallScore":72.0,"summary":"整体良好","findings":[{"title":"延迟偏高","severity":"medium",)"
        R"("description":"d","evidence":[],"impact":"","relatedMetrics":["平均延迟"]}],"recommendations":)"
        R"([{"title":"换 DNS","description":"d","priority":"low","difficulty":"","actionId":"flush_dns"}],)"
        R"("highlights":[]})";
    EXPECT_EQ(json::Json::parse(answer->text), json::Json::parse(report));
    auto stored = session("s1");
    EXPECT_EQ(stored["status"], "completed");
    EXPECT_EQ(stored["reportJson"], report);
    // Three replies at 5 tokens each: the two that asked for tools count as well as the report.
    EXPECT_EQ(stored["totalTokensUsed"], 15);
    EXPECT_EQ(stored["completedAt"], kStartMs);

    auto rows = stored_messages();
    // Two replies with tool calls, an answer to each, and the report. The prompt and the opening
    // user message are not stored.
    ASSERT_EQ(rows.size(), 5u);
    // A reply that only asks for tools has no text, so its columns read as missing.
    EXPECT_EQ(rows[0], "assistant|-|-|-|-");
    EXPECT_TRUE(rows[1].starts_with("tool|{")) << rows[1];
    EXPECT_NE(rows[1].find("|suggest_remediation|call-1|返回 "), std::string::npos) << rows[1];
    EXPECT_EQ(
        rows[3],
        R"(tool|{"error":"Unknown tool: no_such_tool"}|no_such_tool|call-2|错误: Unknown tool: no_such_tool)");
    EXPECT_TRUE(rows[4].starts_with("assistant|```json")) << rows[4];

    ASSERT_EQ(service_.requests().size(), 3u);
    auto first = request(0);
    EXPECT_EQ(first["tools"].size(), 9u);
    EXPECT_EQ(first["messages"][1],
              (json::Json{{"content", "请分析以上数据并生成诊断报告"}, {"role", "user"}}));
    std::string prompt = first["messages"][0]["content"];
    EXPECT_NE(prompt.find("当前时间参考: "), std::string::npos);
    // The test stored no samples, and the prompt then holds an empty list, not a missing field.
    EXPECT_NE(prompt.find("\"resourceSamples\":[]"), std::string::npos);
    auto third = request(2);
    // System prompt, user message, then a call and its answer twice: 2 + 2 + 2 = 6. The answers
    // are at places 3 and 5 and carry the id of the call they belong to.
    ASSERT_EQ(third["messages"].size(), 6u);
    EXPECT_EQ(third["messages"][3]["role"], "tool");
    EXPECT_EQ(third["messages"][3]["tool_call_id"], "call-1");
    EXPECT_EQ(third["messages"][5]["content"], R"({"error":"Unknown tool: no_such_tool"})");
}

TEST_F(Diagnosis, AReplyOfThousandsOfToolCallsRunsOnlyTheFirstFew) {
    add_session("s1", "none");
    // Has to be larger than kMaxToolCallsPerReply, or the calls that are not run would go
    // untested.
    constexpr std::size_t kCalls = 3000;
    std::string calls;
    for (std::size_t i = 0; i < kCalls; ++i) {
        if (i) calls += ",";
        calls += R"({"id":"c)" + std::to_string(i) +
                 R"(","type":"function","function":{"name":"no_such_tool","arguments":"{}"}})";
    }
    service_.script(message_reply(R"({"role":"assistant","content":null,"tool_calls":[)" + calls + "]}"));
    service_.script(content_reply(R"({"overallScore":80,"summary":"好"})"));
    auto analyzed = call("ai_analyze", {{"sessionId", "s1"}});
    ASSERT_TRUE(analyzed) << analyzed.error();

    // Stored: the reply listing the calls that ran, their answers, and the report.
    EXPECT_EQ(count("ai_messages", "session_id = 's1'"),
              static_cast<std::int64_t>(kMaxToolCallsPerReply) + 2);
    EXPECT_EQ(count("ai_messages", "role = 'tool'"), static_cast<std::int64_t>(kMaxToolCallsPerReply));
    // The stored list is shortened to the calls that ran, so it matches the tool rows beside it.
    auto listed = json::Json::parse(
        column("SELECT tool_calls_json FROM ai_messages WHERE tool_calls_json IS NOT NULL")[0]);
    EXPECT_EQ(listed.size(), kMaxToolCallsPerReply);
    // The analysis gives no token count per message.
    EXPECT_EQ(count("ai_messages", "tokens_used IS NOT NULL"), 0);
    EXPECT_EQ(session("s1")["status"], "completed");

    // The service still hears an answer to every call, in the order given.
    auto sent = request(1)["messages"];
    // Three messages come before the answers: the system prompt, the user message and the reply
    // with the calls. Answer i is therefore at place 3 + i.
    ASSERT_EQ(sent.size(), 3 + kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) {
        const auto& answer = sent[3 + i];
        ASSERT_EQ(answer["tool_call_id"], "c" + std::to_string(i));
        auto error = json::Json::parse(answer["content"].get<std::string>())["error"];
        // Calls below the cap carry the tool's own error, the others a fixed text saying they were
        // not run. Both are valid answers to the service.
        ASSERT_EQ(error,
                  i < kMaxToolCallsPerReply ? "Unknown tool: no_such_tool" : std::string(kToolCallNotRunText))
            << i;
    }
}

TEST_F(Diagnosis, AnalysisLoopEndsThreeRequestsAfterTheToolCap) {
    add_session("s1", "none");
    ASSERT_TRUE(store::set_ai_session_status(*state_, "s1", "analyzing"));
    // One tool round is allowed. The settings come from the stored row, so it has to be saved
    // before the analysis starts.
    ASSERT_TRUE(store::save_ai_settings_row(*state_,
                                            R"({"temperature":0.7,"maxTokens":4096,"maxToolRounds":1,)"
                                            R"("maxChatMessages":20})"));
    // A model that asks for a tool whatever it is told. Without an end of its own, the loop would
    // go on for good.
    service_.script_always(
        [](const testing::RecordedRequest&) { return tool_call_reply("call", "no_such_tool", "{}"); });
    EXPECT_EQ(call("ai_analyze", {{"sessionId", "s1"}}).error(), "AI 未返回报告内容");
    // One request with tools, then three without: 1 + 3 = 4. After that the analysis gives up.
    ASSERT_EQ(service_.requests().size(), 4u);
    EXPECT_TRUE(request(0).contains("tools"));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(request(i).contains("tools")) << i;
        // Once the tools are withdrawn, a system message asking for the final report closes the
        // list of messages.
        EXPECT_EQ(request(i)["messages"].back()["role"], "system") << i;
        EXPECT_EQ(request(i)["messages"].back()["content"],
                  "请基于已有信息给出最终诊断报告，以 JSON 格式返回。")
            << i;
    }
    auto stored = session("s1");
    // Failing to get a report does not end the diagnosis. The status stays, so the analysis can be
    // started again.
    EXPECT_EQ(stored["status"], "analyzing");
    EXPECT_TRUE(stored["reportJson"].is_null());
    EXPECT_TRUE(stored["completedAt"].is_null());
}

TEST_F(Diagnosis, ShutdownStopsTheAnalysisBeforeItsNextRequest) {
    add_session("s1", "none");
    ScriptedReply asking = tool_call_reply("call", "no_such_tool", "{}");
    // The hook closes the run slots from the service's side once the first request is there. The
    // stop thus meets an analysis that has tool calls to answer and a next request to send.
    asking.then = [this] {
        for (const auto& slot : commands_.registry.run_slots()) slot->close();
    };
    service_.script(std::move(asking));
    EXPECT_EQ(call("ai_analyze", {{"sessionId", "s1"}}).error(), kAnalysisStoppedText);
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(session("s1")["status"], "summarizing");
}

TEST_F(Diagnosis, ShutdownCutsThePlannersRequestShort) {
    add_session("s1", "smart");
    // The planner and the analysis report a shutdown with different texts. Neither marks the
    // session as failed, in contrast to a stop or a replacement.
    EXPECT_EQ(call_ended_while_the_model_answers("ai_generate_plan").error(), kRequestStoppedText);
    EXPECT_EQ(session("s1")["status"], "summarizing");
    EXPECT_TRUE(session("s1")["planJson"].is_null());
}

TEST_F(Diagnosis, ShutdownCutsTheAnalystsRequestShort) {
    add_session("s1", "none");
    EXPECT_EQ(call_ended_while_the_model_answers("ai_analyze").error(), kAnalysisStoppedText);
    EXPECT_EQ(session("s1")["status"], "summarizing");
    EXPECT_TRUE(session("s1")["reportJson"].is_null());
}

TEST_F(Diagnosis, ZeroToolRoundsOffersNoToolsFromTheStart) {
    add_session("s1", "none");
    ASSERT_TRUE(store::save_ai_settings_row(*state_,
                                            R"({"temperature":0.7,"maxTokens":4096,"maxToolRounds":0,)"
                                            R"("maxChatMessages":20})"));
    // The model asks for a tool although none was offered. The call must not end the analysis: a
    // second request follows, closed by the system message, and brings the report.
    service_.script(tool_call_reply("call", "no_such_tool", "{}"));
    service_.script(content_reply(R"({"overallScore":90,"summary":"好"})"));
    // An explicit null for the measured results is accepted, as when the argument is left out.
    ASSERT_TRUE(call("ai_analyze", {{"sessionId", "s1"}, {"diagnosticResultsJson", nullptr}}));
    ASSERT_EQ(service_.requests().size(), 2u);
    EXPECT_FALSE(request(0).contains("tools"));
    EXPECT_EQ(request(1)["messages"].back()["role"], "system");
}

TEST_F(Diagnosis, UnreadableReportsGiveTheFallbackAndMissingAnswersFail) {
    add_session("s1", "none", "live");
    // A reply with text but no JSON is not an error. It gives a fixed report with a score of 50,
    // and the session is completed with it.
    service_.script(content_reply("抱歉,我无法给出 JSON。"));
    auto answer = call("ai_analyze", {{"sessionId", "s1"}, {"diagnosticResultsJson", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, R"({"findings":[],"highlights":[],"overallScore":50.0,"recommendations":[],)"
                            R"("summary":"报告格式解析异常，请重新执行诊断"})");
    EXPECT_EQ(session("s1")["status"], "completed");
    std::string prompt = request(0)["messages"][0]["content"];
    EXPECT_NE(prompt.find("\n## 主动探测补充结果\n\n"), std::string::npos);
    EXPECT_NE(prompt.find("## 当前场景\n直播场景 — "), std::string::npos);

    add_session("s2", "none");
    // No choice at all is an error of its own, different from a message without content two lines
    // further down. Neither gives the fallback report.
    service_.script(json_reply(R"({"id":"c","choices":[]})"));
    EXPECT_EQ(call("ai_analyze", {{"sessionId", "s2"}}).error(), "AI 未返回响应");
    service_.script(message_reply(R"({"role":"assistant"})"));
    EXPECT_EQ(call("ai_analyze", {{"sessionId", "s2"}}).error(), "AI 未返回报告内容");
    // Two failed analyses have left s2 where it was, which is also why the second call was not
    // refused.
    EXPECT_EQ(session("s2")["status"], "summarizing");
    EXPECT_EQ(call("ai_analyze", {{"sessionId", "nope"}}).error(), "Query returned no rows");
}

}  // namespace
}  // namespace pathlyra::ai::diagnosis
