/*
 * Checks the path of a command from its name and arguments to its single answer. A body is bound
 * to a row of a fixed command table; the dispatcher finds the row, decodes its parameters and
 * looks up its states in row order, runs the body on the caller's thread or on the pool according
 * to the row's mode, and passes the result to a callback. Each fixture test starts with no bodies
 * bound and no states registered, so it must set up both before calling. A blocking helper turns
 * the callback into a return value, which lets sync and async commands be tested alike.
 */
#include "app/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/command_table.hpp"
#include "app/states.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::app;
using ::testing::HasSubstr;

// Stand-ins for states other subsystems own: the table refers to states by unqualified type name.
struct DataStoreState {};
// Empty types are enough, because no body in these tests reads them; only whether the lookup
// succeeds matters.
struct LiveStreamState {};

// The smallest record that can show both kinds of fault: a value that is no object at all, and a
// field outside its range.
struct Settings {
    std::uint32_t intervalSec = 0;
};
// Describes Settings to the JSON layer. The type_identity parameter selects the overload by type,
// with no Settings value needed. The name given to record() is the one that appears in error texts
// as "struct Settings".
constexpr auto json_record(std::type_identity<Settings>) {
    using namespace pathlyra::json;
    return record<Settings>("Settings", field("intervalSec", &Settings::intervalSec));
}

class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest() : handle_(events_, states_, &pool_), dispatcher_(table_, handle_, pool_) {}

    // Registers the states that the rows used here ask for. Without them a row with a state
    // parameter stops at the lookup and its body never runs, which is what the test of failing
    // parameters relies on by not calling this.
    void register_all_states() {
        states_.add(std::make_shared<RouteProbeState>());
        states_.add(std::make_shared<RouteTraceState>());
        states_.add(std::make_shared<DataStoreState>());
        states_.add(std::make_shared<LiveStreamState>());
    }

    // Invokes and waits for the one answer, whether the command is sync or async.
    CommandAnswer call_with(std::string_view name, InvokeArguments arguments) {
        // The callback fulfils a promise, and the caller waits on its future. For a sync command
        // the promise is already fulfilled when invoke returns; for an async one a pool thread
        // does it later.
        std::promise<CommandAnswer> answered;
        auto future = answered.get_future();
        dispatcher_.invoke(name, std::move(arguments),
                           [&answered](CommandAnswer answer) { answered.set_value(std::move(answer)); });
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
    // Takes JSON text for readability. Any valid JSON is passed on as it is, including an array,
    // which is how the case of arguments that are no object gets to the dispatcher.
    CommandAnswer call(std::string_view name, std::string_view json_text) {
        auto arguments = json::parse(json_text);
        EXPECT_TRUE(arguments.has_value()) << json_text;
        return call_with(name, InvokeArguments(*arguments));
    }

    // The order of these members is the order of construction. handle_ is built from the bus, the
    // states and the pool, and dispatcher_ from the table, the handle and the pool, so both have
    // to stay below what they use.
    EventBus events_;
    StateRegistry states_;
    // Two workers, because one test blocks a body on purpose and expects another to finish
    // meanwhile. With a single worker the second would queue behind the first and the test would
    // fail.
    TaskPool pool_{TaskPool::Limits{.workers = 2}};
    CommandTable table_;
    AppHandle handle_;
    Dispatcher dispatcher_;
};

TEST(CommandTableRows, HoldEveryCommandWithItsMode) {
    // Reads the table's rows directly, with no body bound: the rows and their modes exist whether
    // or not a subsystem provides a body.
    auto specs = command_specs();
    std::set<std::string_view> names;
    std::set<std::string_view> sync;
    for (const auto& spec : specs) {
        names.insert(spec.name);
        if (spec.mode == CommandMode::sync) sync.insert(spec.name);
    }
    // Equal counts of rows and of distinct names show that no name occurs twice. Adding a command
    // means raising both numbers, and listing it below if it is sync.
    EXPECT_EQ(specs.size(), 68u);
    EXPECT_EQ(names.size(), 68u);
    // The full list of commands that run on the caller's thread; every other row is async. A row
    // that changes mode also changes the thread its body runs on, so it has to be moved here
    // deliberately.
    EXPECT_EQ(sync, (std::set<std::string_view>{"db_clear_all",
                                                "db_clear_module",
                                                "export_history_csv",
                                                "export_report_html",
                                                "export_report_json",
                                                "export_report_pdf",
                                                "get_data_persistence_settings",
                                                "set_data_persistence_settings",
                                                "run_data_retention_cleanup",
                                                "get_route_probe_settings",
                                                "set_route_probe_settings",
                                                "stop_route_probe",
                                                "stop_route_trace",
                                                "stop_latency_test",
                                                "stop_speed_test",
                                                "get_network_interfaces",
                                                "get_pc_os",
                                                "get_system_info",
                                                "ai_get_api_base_url",
                                                "apply_fix_action",
                                                "list_fix_actions"}));
}

TEST(CommandTableRows, BindingRefusesUnknownNamesTwiceBoundRowsAndMissingRecordChecks) {
    CommandTable table;
    auto body = [](CommandCall&) -> Result<JsonText> { return null_answer(); };
    EXPECT_THROW(table.bind("no_such_command", body), std::logic_error);
    // This row exists but takes a record, and binding it without a check for that record is
    // refused at once, so the mistake shows at binding and not at the first call.
    EXPECT_THROW(table.bind("set_route_probe_settings", body), std::logic_error);
    table.bind("get_pc_os", body);
    // A second body for the same row is refused; it does not replace the first.
    EXPECT_THROW(table.bind("get_pc_os", body), std::logic_error);
    EXPECT_NE(table.find("get_pc_os"), nullptr);
    // get_pc_dns is a row of the table, but without a body it is not found. To a caller, an
    // unbound row and an unknown name look the same.
    EXPECT_EQ(table.find("get_pc_dns"), nullptr);
}

TEST_F(DispatcherTest, UnboundAndCaseDifferentNamesAreNotFound) {
    table_.bind("get_pc_os", [](CommandCall&) -> Result<JsonText> { return answer(std::string("Linux")); });
    // dispatch reports a missing body by returning false and leaves the callback alone, so FAIL()
    // must not run. invoke, used by the lines below, turns the same situation into an error
    // answer.
    EXPECT_FALSE(dispatcher_.dispatch("get_pc_dns", json::Json::object(), [](CommandAnswer) { FAIL(); }));
    EXPECT_EQ(call("Get_Pc_Os", "{}").error(), "command Get_Pc_Os not found");
    // Two spaces before "not found": the first belongs to the name, which is neither trimmed nor
    // matched loosely.
    EXPECT_EQ(call("get_pc_os ", "{}").error(), "command get_pc_os  not found");
    EXPECT_EQ(call("get_pc_dns", "{}").error(), "command get_pc_dns not found");
    // The answer is JSON text, so a string result keeps its quotes.
    EXPECT_EQ(call("get_pc_os", "{}")->text, "\"Linux\"");
}

// Each row binds a body that answers "taken": every case either reaches the body or names its fault.
TEST_F(DispatcherTest, DecodesArgumentsExactlyByType) {
    // Needed so that an argument fault is what gets reported. start_route_trace, for example, also
    // takes a DataStoreState, and its absence would be reported in place of the bad argument.
    register_all_states();
    // Reads none of its arguments, so reaching it shows only that the row accepted them all.
    auto taken = [](CommandCall&) -> Result<JsonText> { return answer(std::string("taken")); };
    for (auto name : {"ai_fetch_temp_token", "start_route_probe", "start_route_trace", "get_live_history",
                      "ai_build_summary", "apply_fix_action", "run_health_check", "list_fix_actions",
                      "export_report_json", "get_resource_chart_data"}) {
        table_.bind(name, taken);
    }
    // A row that takes a record needs its check at binding time, paired with the parameter's name.
    // The table knows the name, the binding brings the type.
    table_.bind("set_data_persistence_settings", taken, {{"settings", check_record<Settings>()}});
    table_.bind("ai_create_session", taken, {{"request", check_record<Settings>()}});

    // One call and its exact outcome. The error texts are compared in full, since they are what
    // the caller receives.
    struct Case {
        std::string_view command;
        std::string_view arguments;
        std::string_view error;  // empty: the body runs
    };
    // The wording separates two faults: "invalid type" for the wrong kind of JSON value, "invalid
    // value" for an integer out of range. So 70000 is an invalid value for u16 (at most 65535),
    // and "30" an invalid type for u32. 18446744073709551616 is 2^64, one more than u64 holds; the
    // parser reads it as floating point, so it is reported as a type fault. 9223372036854775808 is
    // 2^63: still an integer to the parser, but one too large for i64. When target is missing and
    // maxHops is 30.5, the missing target is reported, as it comes first in the row.
    const Case cases[] = {
        {"ai_fetch_temp_token", R"({"username":"u1"})", ""},
        {"ai_fetch_temp_token", R"({"username":20})",
         "invalid args `username` for command `ai_fetch_temp_token`: invalid type: integer `20`, expected a "
         "string"},
        {"ai_fetch_temp_token", R"({"username":null})",
         "invalid args `username` for command `ai_fetch_temp_token`: invalid type: null, expected a string"},
        {"ai_fetch_temp_token", R"({})", "command ai_fetch_temp_token missing required key username"},
        {"ai_fetch_temp_token", R"({"Username":"u1"})",
         "command ai_fetch_temp_token missing required key username"},
        // u16?: range, null and missing.
        {"start_route_probe", R"({"destPort":65535})", ""},
        {"start_route_probe", R"({"destPort":null,"target":null})", ""},
        {"start_route_probe", R"({})", ""},
        {"start_route_probe", R"({"destPort":70000})",
         "invalid args `destPort` for command `start_route_probe`: invalid value: integer `70000`, expected "
         "u16"},
        {"start_route_probe", R"({"destPort":-1})",
         "invalid args `destPort` for command `start_route_probe`: invalid value: integer `-1`, expected "
         "u16"},
        {"start_route_probe", R"({"target":5})",
         "invalid args `target` for command `start_route_probe`: invalid type: integer `5`, expected a "
         "string"},
        // u32, u64: fractions (even 2.0), negatives, 2^64, text.
        {"start_route_trace", R"({"target":"a","maxHops":30,"timeoutMs":18446744073709551615})", ""},
        {"start_route_trace", R"({"target":"a","maxHops":2.0,"timeoutMs":1})",
         "invalid args `maxHops` for command `start_route_trace`: invalid type: floating point `2.0`, "
         "expected u32"},
        {"start_route_trace", R"({"target":"a","maxHops":4294967296,"timeoutMs":1})",
         "invalid args `maxHops` for command `start_route_trace`: invalid value: integer `4294967296`, "
         "expected "
         "u32"},
        {"start_route_trace", R"({"target":"a","maxHops":"30","timeoutMs":1})",
         "invalid args `maxHops` for command `start_route_trace`: invalid type: string \"30\", expected u32"},
        {"start_route_trace", R"({"target":"a","maxHops":30,"timeoutMs":18446744073709551616})",
         "invalid args `timeoutMs` for command `start_route_trace`: invalid type: floating point "
         "`18446744073709551616.0`, expected u64"},
        {"start_route_trace", R"({"target":"a","maxHops":30,"timeoutMs":1e3})",
         "invalid args `timeoutMs` for command `start_route_trace`: invalid type: floating point `1000.0`, "
         "expected u64"},
        {"start_route_trace", R"({"target":"a","maxHops":30})",
         "command start_route_trace missing required key timeoutMs"},
        {"start_route_trace", R"({"maxHops":30.5,"timeoutMs":1})",
         "command start_route_trace missing required key target"},
        // u64?.
        {"get_live_history", R"({"limit":null})", ""},
        {"get_live_history", R"({"limit":-1})",
         "invalid args `limit` for command `get_live_history`: invalid value: integer `-1`, expected u64"},
        // s64.
        {"ai_build_summary",
         R"({"sessionId":"s","startMs":-9223372036854775808,"endMs":9223372036854775807})", ""},
        {"ai_build_summary", R"({"sessionId":"s","startMs":9223372036854775808,"endMs":0})",
         "invalid args `startMs` for command `ai_build_summary`: invalid value: integer "
         "`9223372036854775808`, "
         "expected i64"},
        {"ai_build_summary", R"({"sessionId":"s","startMs":0,"endMs":null})",
         "invalid args `endMs` for command `ai_build_summary`: invalid type: null, expected i64"},
        // bool?.
        {"apply_fix_action", R"({"actionId":"flush_dns","dryRun":null})", ""},
        {"apply_fix_action", R"({"actionId":"flush_dns","dryRun":1})",
         "invalid args `dryRun` for command `apply_fix_action`: invalid type: integer `1`, expected a "
         "boolean"},
        // Lists of text, required and optional.
        {"run_health_check", R"({"sites":[]})", ""},
        {"run_health_check", R"({"sites":null})",
         "invalid args `sites` for command `run_health_check`: invalid type: null, expected a sequence"},
        {"run_health_check", R"({"sites":["a",1]})",
         "invalid args `sites` for command `run_health_check`: invalid type: integer `1`, expected a string"},
        {"list_fix_actions", R"({})", ""},
        {"list_fix_actions", R"({"findingIds":null})", ""},
        {"list_fix_actions", R"({"findingIds":"a"})",
         "invalid args `findingIds` for command `list_fix_actions`: invalid type: string \"a\", expected a "
         "sequence"},
        // Records through the binding's check; a state is taken before the record that follows it.
        {"set_data_persistence_settings", R"({"settings":{"intervalSec":5}})", ""},
        {"set_data_persistence_settings", R"({"settings":{"intervalSec":-5}})",
         "invalid args `settings` for command `set_data_persistence_settings`: invalid value: integer `-5`, "
         "expected u32"},
        {"set_data_persistence_settings", R"({"settings":null})",
         "invalid args `settings` for command `set_data_persistence_settings`: invalid type: null, expected "
         "struct Settings"},
        {"set_data_persistence_settings", R"({})",
         "command set_data_persistence_settings missing required key settings"},
        // A free JSON value: null is a value, a missing key is not.
        {"export_report_json", R"({"payload":null})", ""},
        {"export_report_json", R"({"payload":[1,{"a":2}]})", ""},
        {"export_report_json", R"({"filenamePrefix":null})",
         "command export_report_json missing required key payload"},
        // Not an object at all.
        {"get_resource_chart_data", R"([1])",
         "invalid args `sinceMs` for command `get_resource_chart_data`: the arguments are not a JSON object"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.arguments);
        if (c.error.empty()) {
            // The message is only evaluated when the check fails, so error() is not called on a
            // successful result.
            EXPECT_TRUE(result.has_value()) << c.command << " " << c.arguments << ": " << result.error();
        } else {
            // Fatal, because error() may only be read from a failed result. It ends the whole
            // table, unlike the comparison below, which lets the remaining cases run.
            ASSERT_FALSE(result.has_value()) << c.command << " " << c.arguments;
            EXPECT_EQ(result.error(), c.error) << c.arguments;
        }
    }
}

TEST_F(DispatcherTest, RawBytesAreADecodeErrorOnlyForCommandsWithArguments) {
    register_all_states();
    auto ok = [](CommandCall&) -> Result<JsonText> { return null_answer(); };
    table_.bind("get_pc_os", ok);
    table_.bind("stop_route_trace", ok);
    table_.bind("db_clear_module", ok);
    table_.bind("ai_fetch_temp_token", ok);
    // A command with no arguments never looks at what was sent, so arbitrary bytes do no harm. The
    // next call shows the same for a command that needs nothing but its state.
    EXPECT_EQ(call_with("get_pc_os", RawBytes{"\x01\x02"})->text, "null");
    EXPECT_EQ(call_with("stop_route_trace", RawBytes{"{}"})->text, "null");
    // These bytes spell a valid arguments object and are still refused: raw bytes are never parsed
    // as JSON. The error names the first argument the row wanted to decode.
    EXPECT_EQ(call_with("db_clear_module", RawBytes{"{\"module\":\"speed\"}"}).error(),
              "invalid args `module` for command `db_clear_module`: the arguments are raw bytes, not a JSON "
              "object");
    EXPECT_THAT(call_with("ai_fetch_temp_token", RawBytes{""}).error(), HasSubstr("raw bytes"));
}

TEST_F(DispatcherTest, FirstFailingParameterDecidesAndNoBodyRuns) {
    // Counts body runs across all three commands. No state is registered at this point, so each
    // call below is meant to fail on one particular parameter.
    int runs = 0;
    auto counted = [&runs](CommandCall&) -> Result<JsonText> {
        ++runs;
        return null_answer();
    };
    table_.bind("db_clear_module", counted);
    table_.bind("start_route_trace", counted);
    table_.bind("get_live_history", counted);
    // The module is decoded before the store is looked up; the store is missing after that.
    EXPECT_EQ(
        call("db_clear_module", R"({"module":7})").error(),
        "invalid args `module` for command `db_clear_module`: invalid type: integer `7`, expected a string");
    EXPECT_EQ(call("db_clear_module", R"({"module":"speed"})").error(),
              "state DataStoreState for parameter state of command db_clear_module is not registered");
    // With this state in place, the call reaches DataStoreState. That is reported ahead of target,
    // maxHops and timeoutMs, all of which are missing from {} as well, so this row takes its
    // states before its arguments.
    states_.add(std::make_shared<RouteTraceState>());
    EXPECT_EQ(call("start_route_trace", R"({})").error(),
              "state DataStoreState for parameter dataStore of command start_route_trace is not registered");
    EXPECT_EQ(
        call("get_live_history", R"({"limit":-1})").error(),
        "invalid args `limit` for command `get_live_history`: invalid value: integer `-1`, expected u64");
    // The same call with a limit that decodes now gets as far as the state. In this row the
    // argument comes first, unlike in start_route_trace.
    EXPECT_EQ(call("get_live_history", R"({"limit":1})").error(),
              "state LiveStreamState for parameter state of command get_live_history is not registered");
    // None of the five calls may have reached a body: one failed parameter is enough to stop it,
    // even if those before it were fine.
    EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, BodySeesDecodedArgumentsAndItsStates) {
    register_all_states();
    table_.bind("start_route_probe", [](CommandCall& call) -> Result<JsonText> {
        // The body asks for each argument by key and by the C++ type that matches the row: u16? is
        // read as an optional 16-bit integer.
        auto port = call.arg<std::optional<std::uint16_t>>("destPort");
        auto target = call.arg<std::optional<std::string>>("target");
        // Changes the registered state itself, so that the effect can be checked from outside
        // after the calls.
        call.state<RouteProbeState>().generation->fetch_add(1);
        return answer(std::to_string(port.value_or(0)) + "|" + target.value_or("none"));
    });
    EXPECT_EQ(call("start_route_probe", R"({"destPort":33434,"target":"10.0.0.1"})")->text,
              "\"33434|10.0.0.1\"");
    // destPort is null and target is missing; both arrive as an empty optional, so the body's
    // defaults 0 and "none" appear.
    EXPECT_EQ(call("start_route_probe", R"({"destPort":null})")->text, "\"0|none\"");
    // One step for each of the two calls, which shows that both bodies worked on the same
    // registered object.
    EXPECT_EQ(states_.find<RouteProbeState>()->generation->load(), 2u);
}

TEST_F(DispatcherTest, AnswerForms) {
    table_.bind("get_pc_os", [](CommandCall&) -> Result<JsonText> { return null_answer(); });
    // A default-made JsonText also has to come out as null, so a body that sets no text still
    // gives the caller valid JSON.
    table_.bind("get_pc_dns", [](CommandCall&) -> Result<JsonText> { return JsonText{}; });
    table_.bind("get_pc_interface",
                [](CommandCall&) -> Result<JsonText> { return fail("网络接口不可用: \"eth0\""); });
    table_.bind("get_pc_cpu_memory", [](CommandCall&) -> Result<JsonText> {
        return answer(std::vector<std::string>{"cpu", "16 GB"});
    });
    table_.bind("check_npcap_installed", [](CommandCall&) -> Result<JsonText> { return answer(false); });

    auto os = call("get_pc_os", "{}");
    EXPECT_EQ(answer_json(os), "null");
    EXPECT_EQ(answer_json(call("get_pc_dns", "{}")), "null");
    auto error = call("get_pc_interface", "{}");
    // The error itself is plain text. answer_json, on the next line, writes it as a JSON string
    // with its inner quotes escaped.
    EXPECT_EQ(error.error(), "网络接口不可用: \"eth0\"");
    EXPECT_EQ(answer_json(error), R"("网络接口不可用: \"eth0\"")");
    // A list becomes a JSON array, and the boolean below a bare false, neither of them wrapped in
    // an outer object.
    EXPECT_EQ(answer_json(call("get_pc_cpu_memory", "{}")), R"(["cpu","16 GB"])");
    EXPECT_EQ(answer_json(call("check_npcap_installed", "{}")), "false");
}

TEST_F(DispatcherTest, ThrowingBodyAnswersItsTextOnce) {
    int answers = 0;
    table_.bind("get_pc_os", [](CommandCall&) -> Result<JsonText> { throw std::runtime_error("sync boom"); });
    table_.bind("get_pc_dns",
                [](CommandCall&) -> Result<JsonText> { throw std::runtime_error("async boom"); });
    // Asking for a key the row does not have fails inside the body, and that failure reaches the
    // caller the same way as an exception the body throws itself.
    table_.bind("get_pc_interface", [](CommandCall& call) -> Result<JsonText> {
        return answer(call.arg<std::string>("missing"));  // a body asking for an argument outside its row
    });
    // Calls invoke directly so that the answers can be counted. get_pc_os is sync, so its callback
    // has finished by the time invoke returns, and the count can be read without waiting.
    dispatcher_.invoke("get_pc_os", json::Json::object(), [&](CommandAnswer answer) {
        ++answers;
        EXPECT_EQ(answer.error(), "sync boom");
    });
    EXPECT_EQ(answers, 1);
    // Here the exception is thrown on a pool thread. It must be caught there and turned into an
    // answer, or the helper would wait for one that never comes.
    EXPECT_EQ(call("get_pc_dns", "{}").error(), "async boom");
    EXPECT_THAT(call("get_pc_interface", "{}").error(), HasSubstr("argument missing"));
}

TEST_F(DispatcherTest, SyncRunsOnTheCallerAndAsyncOnThePool) {
    // Makes a body that writes the id of the thread it runs on to the given place. The pointer is
    // captured by value, so each bound body keeps its own target.
    auto thread_of = [](std::thread::id* out) {
        return [out](CommandCall&) -> Result<JsonText> {
            *out = std::this_thread::get_id();
            return null_answer();
        };
    };
    std::thread::id sync_thread, async_thread;
    table_.bind("get_pc_os", thread_of(&sync_thread));
    table_.bind("get_pc_dns", thread_of(&async_thread));
    // The helper returns only after the answer has arrived, and the body has written its id by
    // then, so both ids can be compared without a lock.
    call("get_pc_os", "{}");
    call("get_pc_dns", "{}");
    EXPECT_EQ(sync_thread, std::this_thread::get_id());
    EXPECT_NE(async_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, DispatchReturnsBeforeAsyncBodyAndAnswersMayComeInOppositeOrder) {
    // Holds the first body inside the pool until the test lets it go, which makes the order of
    // answers certain and not a matter of timing.
    std::latch release_first(1);
    table_.bind("get_pc_dns", [&](CommandCall&) -> Result<JsonText> {
        release_first.wait();
        return answer(std::string("first"));
    });
    table_.bind("get_pc_public_ip",
                [](CommandCall&) -> Result<JsonText> { return answer(std::string("second")); });

    // Guards order, which the callbacks extend on pool threads while the test thread reads it.
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> both;
    // Shared by both calls. It notes each answer in order of arrival, and the second one to arrive
    // signals that nothing more will be added.
    auto record = [&](CommandAnswer answer) {
        std::lock_guard lock(mutex);
        order.push_back(answer->text);
        if (order.size() == 2) both.set_value();
    };
    // Must return although its body is blocked on the latch; otherwise the next line would never
    // be reached.
    dispatcher_.invoke("get_pc_dns", json::Json::object(), record);
    dispatcher_.invoke("get_pc_public_ip", json::Json::object(), record);
    {
        // The second answer arrives while the first body still waits.
        for (int i = 0; i < 1000; ++i) {
            {
                // The lock is held only for the look at the list and released before the sleep, so
                // the callback can get in. At 1000 rounds of 5 ms the wait lasts about five
                // seconds at most.
                std::lock_guard lock(mutex);
                if (!order.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard lock(mutex);
        // The list must hold the second answer alone, which proves that the first body was still
        // waiting when it arrived.
        ASSERT_EQ(order, std::vector<std::string>{"\"second\""});
    }
    // Only now may the first body go on; any earlier, and both answers could be in the list when
    // it is checked.
    release_first.count_down();
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Read without the lock: the wait above has seen both answers recorded, so no callback touches
    // the list any more.
    EXPECT_EQ(order, (std::vector<std::string>{"\"second\"", "\"first\""}));
}

}  // namespace
