/*
 * Checks how declared commands are registered, found, fed their arguments and answered, down to
 * the exact error texts. Tests declare commands with add, usually in the registry of a fresh
 * harness, then send parsed JSON, raw JSON text or raw bytes and compare the answer a callback or
 * future delivers. On that path a gate may refuse the command, the argument text is measured and
 * read, parameters are taken in declared order, and the body runs on another thread. Commands,
 * states and gates must be in place before the call that needs them, and tests hold bodies with
 * latches or poll for a state instead of relying on timing.
 */
#include "command/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "command/declare.hpp"
#include "support/command_harness.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::command;
using ::testing::HasSubstr;
using Text = std::string;
using OptionalText = std::optional<std::string>;
using enum Mode;

// Stand-ins for states other subsystems own: error texts name a state by its unqualified type name.
struct DataStoreState {};
struct LiveStreamState {};
struct RouteTraceState {};
// The one state that carries data: starts lets a test see that separate calls reach the same
// registered instance.
struct RouteProbeState {
    int starts = 0;
};

// Smallest record a command can take: one u32 member is enough to provoke range faults, duplicate
// fields and a null where a struct is expected.
struct Settings {
    std::uint32_t intervalSec = 0;
};
// Describes Settings to the JSON layer. The name given here comes back in "expected struct
// Settings" and as the key of the TypeScript declaration, so changing it changes both
// expectations.
constexpr auto json_record(std::type_identity<Settings>) {
    using namespace pathlyra::json;
    return record<Settings>("Settings", field("intervalSec", &Settings::intervalSec));
}

// Polls for a state that comes unless the program is broken, with a deadline no busy machine misses.
bool eventually(const std::function<bool()>& holds) {
    // Uses the steady clock so that a change of the system time can neither cut the wait short nor
    // stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!holds()) {
        // The condition is tested before the deadline, so a state that already holds returns true
        // without a sleep, and one that arrives during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Answers "taken" once every parameter was taken.
constexpr auto taken = [](auto&&...) -> Result<std::string> { return std::string("taken"); };

// The framework builds a new fixture for each test, so commands, states and gates added by one
// test are unknown to the next. Tests that need other bodies may therefore reuse the same command
// names.
class DispatcherTest : public ::testing::Test {
  protected:
    // Not called by the fixture itself: a test that leaves it out can see the error for a state
    // that is not registered. With all four present, only an argument can fail.
    void register_all_states() {
        h_.states.add(std::make_shared<RouteProbeState>());
        h_.states.add(std::make_shared<RouteTraceState>());
        h_.states.add(std::make_shared<DataStoreState>());
        h_.states.add(std::make_shared<LiveStreamState>());
    }
    // Hands over the arguments as a JSON value already parsed, so a member given twice has been
    // reduced to one before the dispatcher sees it. Use call_with when the exact text matters.
    CommandAnswer call(std::string_view name, std::string_view json_text) { return h_.call(name, json_text); }
    // Passes the arguments in the form given (text, raw bytes or JSON value), which is what the
    // size, duplicate and broken-JSON tests depend on.
    CommandAnswer call_with(std::string_view name, InvokeArguments arguments) {
        return h_.call_with(name, std::move(arguments));
    }
    // The answer whenever it comes: a verdict on what is answered, never on how soon.
    std::future<CommandAnswer> answer_later(std::string_view name, InvokeArguments arguments) {
        // The promise is shared with the callback because the answer may come after this function
        // has returned, when a local promise would be gone.
        auto answered = std::make_shared<std::promise<CommandAnswer>>();
        auto future = answered->get_future();
        // A promise can be set only once, so a second answer to the same call would throw inside
        // the callback instead of passing unnoticed.
        h_.dispatcher.invoke(name, std::move(arguments),
                             [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); });
        return future;
    }
    // Blocks with no deadline. A command that never answers hangs the test, so use it only where
    // nothing still holds the command back.
    CommandAnswer answer_of(std::string_view name, InvokeArguments arguments) {
        return answer_later(name, std::move(arguments)).get();
    }

    test_support::CommandHarness h_;
    // Declared after h_ because members are initialised in declaration order, and this reference
    // binds to a part of h_.
    Registry& registry_ = h_.registry;
};

TEST(Registry, RefusesASecondCommandOfOneName) {
    StateRegistry states;
    Registry registry(states);
    add(registry, "get_pc_os", sync, [] { return Status{}; });
    // The name alone decides: another mode does not make a second command. The lookup that follows
    // shows the first registration outlives the refused one.
    EXPECT_THROW(add(registry, "get_pc_os", async, [] { return Status{}; }), std::logic_error);
    EXPECT_NE(registry.find("get_pc_os"), nullptr);
    EXPECT_EQ(registry.find("get_pc_dns"), nullptr);
}

// Checks what the registry derives from the declared types alone; nothing is dispatched, so the
// states named here need not be registered.
TEST(Registry, DescribesParametersForTheContract) {
    StateRegistry states;
    Registry registry(states);
    add(registry, "start_route_probe", async, handle(), state<RouteProbeState>("probeState"),
        state<DataStoreState>("dataStore"), arg<OptionalText>("target"),
        arg<std::optional<std::uint16_t>>("destPort"), arg<std::vector<Settings>>("list"),
        arg<json::Json>("payload"), taken);
    // The line keeps the declared order. An optional adds "?", a vector adds "[]", and a state is
    // written as its parameter name, "=" and its type name, so optional<uint16_t> named destPort
    // becomes arg:destPort=u16?.
    EXPECT_EQ(
        contract_line(*registry.find("start_route_probe")),
        "start_route_probe async handle state:probeState=RouteProbeState state:dataStore=DataStoreState "
        "arg:target=string? arg:destPort=u16? arg:list=Settings[] arg:payload=json");
    // Derived from the body's return type: taken returns Result<std::string>, and the Result
    // wrapper does not show in the contract.
    EXPECT_EQ(registry.find("start_route_probe")->ts_answer, "string");
    // Settings is known here only because a parameter is a list of it; a record is declared for
    // the interface even when it appears just as an element. Its u32 member becomes a number.
    EXPECT_EQ(registry.ts_declarations().at("Settings"), "  intervalSec: number;\n");
}

TEST_F(DispatcherTest, UnknownAndCaseDifferentNamesAreNotFound) {
    add(registry_, "get_pc_os", sync, [] { return Result<std::string>("Linux"); });
    // dispatch reports an unknown name through its return value and must leave the callback alone,
    // so the callback fails the test if it is reached.
    EXPECT_FALSE(h_.dispatcher.dispatch("get_pc_dns", json::Json::object(), [](CommandAnswer) { FAIL(); }));
    EXPECT_EQ(call("Get_Pc_Os", "{}").error(), "command Get_Pc_Os not found");
    // Names are compared and echoed exactly: the trailing space stays in the text, which is why
    // two spaces stand before "not found".
    EXPECT_EQ(call("get_pc_os ", "{}").error(), "command get_pc_os  not found");
    EXPECT_EQ(call("get_pc_dns", "{}").error(), "command get_pc_dns not found");
    EXPECT_EQ(call("get_pc_os", "{}")->text, "\"Linux\"");
}

// Each command answers "taken": every case either reaches the body or names its fault.
TEST_F(DispatcherTest, DecodesArgumentsExactlyByType) {
    // With every state present, a failing row can only be caused by its arguments.
    register_all_states();
    add(registry_, "ai_fetch_temp_token", async, arg<Text>("username"), taken);
    add(registry_, "start_route_probe", async, handle(), state<RouteProbeState>("probeState"),
        state<DataStoreState>("dataStore"), arg<OptionalText>("target"),
        arg<std::optional<std::uint16_t>>("destPort"), taken);
    add(registry_, "start_route_trace", async, handle(), state<RouteTraceState>("state"),
        state<DataStoreState>("dataStore"), arg<Text>("target"), arg<std::uint32_t>("maxHops"),
        arg<std::uint64_t>("timeoutMs"), arg<OptionalText>("scene"), taken);
    add(registry_, "get_live_history", async, arg<std::optional<std::uint64_t>>("limit"),
        state<LiveStreamState>("state"), taken);
    add(registry_, "ai_build_summary", async, handle(), state<DataStoreState>("store"),
        arg<Text>("sessionId"), arg<std::int64_t>("startMs"), arg<std::int64_t>("endMs"), taken);
    add(registry_, "apply_fix_action", sync_long, arg<Text>("actionId"), arg<std::optional<bool>>("dryRun"),
        taken);
    add(registry_, "run_health_check", async, arg<std::vector<Text>>("sites"), taken);
    add(registry_, "list_fix_actions", sync, arg<std::optional<std::vector<Text>>>("findingIds"), taken);
    add(registry_, "export_report_json", sync_long, arg<OptionalText>("filenamePrefix"),
        arg<OptionalText>("savePath"), arg<json::Json>("payload"), taken);
    // The state comes first and is found, so arguments that are no object are reported against
    // sinceMs, the first parameter that has to read them.
    add(registry_, "get_resource_chart_data", async, state<DataStoreState>("dataStore"),
        arg<std::uint64_t>("sinceMs"), taken);
    add(registry_, "set_data_persistence_settings", sync, state<DataStoreState>("state"),
        arg<Settings>("settings"), taken);

    struct Case {
        std::string_view command;
        std::string_view arguments;
        std::string_view error;  // empty: the body runs
    };
    // Ranges are probed at their edges: 65535 reaches the u16 body and 70000 does not.
    // 18446744073709551615 is the largest u64; one more is read as a floating point number, so it
    // is an invalid type, not an invalid value. 1e3 is refused as well, although it is whole. In
    // the row with maxHops 30.5 the missing target answers, because it is declared first.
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
        // Records; a state is taken before the record that follows it.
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
            // The streamed part is evaluated only when the check fails, so error() is never asked
            // of a successful result.
            EXPECT_TRUE(result.has_value()) << c.command << " " << c.arguments << ": " << result.error();
        } else {
            // Stops the test here, because the next line reads error(), which only a failed result
            // has.
            ASSERT_FALSE(result.has_value()) << c.command << " " << c.arguments;
            EXPECT_EQ(result.error(), c.error) << c.arguments;
        }
    }
}

// The window and the bridge hand the arguments' text, so a record member given twice is refused as the
// record readers refuse it, and so is an argument given twice, whichever value the window's JSON kept.
TEST_F(DispatcherTest, ArgumentsGivenAsTextRefuseAMemberGivenTwice) {
    register_all_states();
    // The body returns the number it got, so an accepted row shows which value was read, not just
    // that something was.
    add(registry_, "set_data_persistence_settings", sync, state<DataStoreState>("state"),
        arg<Settings>("settings"),
        [](DataStoreState&, Settings settings) { return Result<std::uint32_t>(settings.intervalSec); });
    // Answers the number of records read, so an empty list gives "0" and can be told from a
    // refusal.
    add(registry_, "start_latency_test", async, arg<std::vector<Settings>>("sites"),
        arg<OptionalText>("scene"),
        [](std::vector<Settings> sites, OptionalText) { return Result<std::size_t>(sites.size()); });
    struct Case {
        std::string_view command;
        std::string_view text;
        std::string_view answer;  // the value's JSON text, or the error text
    };
    // Two levels are covered. A duplicate inside a record names the member (`intervalSec`) under
    // the argument that holds it; a duplicate argument names itself. Equal values are no excuse:
    // intervalSec 2 twice and scene null twice are both refused. The second settings value "x" has
    // the wrong type, yet the duplicate is what gets reported.
    const Case cases[] = {
        {"set_data_persistence_settings", R"({"settings":{"intervalSec":5,"intervalSec":6}})",
         "invalid args `settings` for command `set_data_persistence_settings`: duplicate field "
         "`intervalSec`"},
        {"start_latency_test", R"({"sites":[{"intervalSec":1},{"intervalSec":2,"intervalSec":2}]})",
         "invalid args `sites` for command `start_latency_test`: duplicate field `intervalSec`"},
        // Undeclared members are skipped however often they come; the record reads.
        {"set_data_persistence_settings", R"({"settings":{"intervalSec":5,"x":1,"x":2}})", "5"},
        {"set_data_persistence_settings", R"({"settings":{"intervalSec":7},"settings":{"intervalSec":8}})",
         "invalid args `settings` for command `set_data_persistence_settings`: duplicate field `settings`"},
        {"set_data_persistence_settings", R"({"settings":{"intervalSec":7},"settings":"x"})",
         "invalid args `settings` for command `set_data_persistence_settings`: duplicate field `settings`"},
        {"start_latency_test", R"({"sites":[],"scene":"live","scene":"normal"})",
         "invalid args `scene` for command `start_latency_test`: duplicate field `scene`"},
        {"start_latency_test", R"({"sites":[],"scene":null,"scene":null})",
         "invalid args `scene` for command `start_latency_test`: duplicate field `scene`"},
        // Arguments are taken in order: the first one given twice answers.
        {"start_latency_test", R"({"scene":"a","sites":[],"sites":[],"scene":"b"})",
         "invalid args `sites` for command `start_latency_test`: duplicate field `sites`"},
        // Keys no parameter takes are skipped however often they come, as in a record.
        {"start_latency_test", R"( {"scene":"live","x":1,"x":2,"sites":[]} )", "0"},
    };
    for (const auto& c : cases) {
        // Sent as text because only the text still holds both copies of a member.
        auto answer = call_with(c.command, ArgumentsText{std::string(c.text)});
        // Success and failure are compared through one column: the value's JSON text if there is
        // one, otherwise the error text.
        EXPECT_EQ(answer ? answer->text : answer.error(), c.answer) << c.text;
    }
    // The same arguments as a value already parsed (duplicates gone) read as before.
    EXPECT_EQ(
        call("set_data_persistence_settings", R"({"settings":{"intervalSec":5,"intervalSec":6}})")->text,
        "6");
}

// Whether raw bytes matter depends on the parameters: a command taking nothing, or only states,
// never reads them, while the first argument to be decoded turns them into an error.
TEST_F(DispatcherTest, RawBytesAreADecodeErrorOnlyForCommandsWithArguments) {
    register_all_states();
    add(registry_, "get_pc_os", sync, [] { return Status{}; });
    add(registry_, "stop_route_trace", sync, state<RouteTraceState>("state"),
        [](RouteTraceState&) { return Status{}; });
    add(registry_, "db_clear_module", sync_long, arg<Text>("module"), state<DataStoreState>("state"), taken);
    add(registry_, "ai_fetch_temp_token", async, arg<Text>("username"), taken);
    // A body returning Status has no value to give, so success is answered as the JSON text null.
    EXPECT_EQ(call_with("get_pc_os", RawBytes{"\x01\x02"})->text, "null");
    EXPECT_EQ(call_with("stop_route_trace", RawBytes{"{}"})->text, "null");
    // The bytes spell a valid object with the right key. They are refused all the same, since the
    // form they were sent in decides and not their content.
    EXPECT_EQ(call_with("db_clear_module", RawBytes{"{\"module\":\"speed\"}"}).error(),
              "invalid args `module` for command `db_clear_module`: the arguments are raw bytes, not a JSON "
              "object");
    // No bytes at all are still raw bytes: the answer is the raw-bytes error, not a missing key.
    EXPECT_THAT(call_with("ai_fetch_temp_token", RawBytes{""}).error(), HasSubstr("raw bytes"));
}

// The window's and the bridge's JSON allow what ours refuses; the answer names the fault and the argument
// whose value holds it, and an echoed input shows only its beginning.
TEST_F(DispatcherTest, ABrokenValueIsNamedWithTheArgumentThatHoldsIt) {
    // The order first, settings, count matters. A fault inside a value is blamed on the argument
    // holding it, but the object cut off at its end belongs to no single value and is reported
    // under `first`, the first argument read.
    add(registry_, "save", async, arg<Text>("first"), arg<json::Json>("settings"),
        arg<std::uint32_t>("count"), [](Text, json::Json, std::uint32_t) { return Status{}; });
    // Balanced brackets, so the nesting of 200 is the only thing wrong with this value.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Long enough that echoing it whole would break the size bound below. It serves both as a bad
    // count and, at the end, as an unknown command name.
    const std::string long_text(5000, 'x');
    struct Case {
        std::string text;
        std::string starts;  // the error begins with this
        std::string fault;   // and holds this
    } cases[] = {
        {R"({"first":"a","settings":{"k":"\udc00"},"count":1})",
         "invalid args `settings` for command `save`: ",
         "lone leading surrogate in hex escape at line 1 column "},
        {R"({"first":"a","settings":{"k":"\ud800x"},"count":1})",
         "invalid args `settings` for command `save`: ", "unexpected end of hex escape at line 1 column "},
        {R"({"first":"a","settings":{},"count":1e400})",
         "invalid args `count` for command `save`: ", "number out of range at line 1 column "},
        {R"({"first":"a","settings":)" + deep + R"(,"count":1})",
         "invalid args `settings` for command `save`: ", "recursion limit exceeded at line 1 column "},
        {R"({"first":"a","settings":{},"count":1)",
         "invalid args `first` for command `save`: ", "EOF while parsing an object at line 1 column "},
        {R"({"first":"a","settings":{},"count":")" + long_text + R"("})",
         "invalid args `count` for command `save`: invalid type: string \"" + std::string(64, 'x') + "…\"",
         "expected u32"},
    };
    for (const auto& c : cases) {
        auto answer = call_with("save", ArgumentsText{c.text});
        ASSERT_FALSE(answer) << c.text.substr(0, 80);
        // Only the beginning and the fault are pinned. The column number between or after them may
        // move without breaking the test.
        EXPECT_TRUE(answer.error().starts_with(c.starts)) << answer.error();
        EXPECT_THAT(answer.error(), HasSubstr(c.fault));
        // Bounds the whole message: an echoed input contributes at most 64 characters and an
        // ellipsis, so 5000 characters of input cannot flood the error.
        EXPECT_LT(answer.error().size(), 200u) << answer.error();
    }
    // The command name comes from the caller too, so it is shortened by the same rule as an
    // argument's value.
    EXPECT_EQ(call(long_text, "{}").error(), "command " + std::string(64, 'x') + "… not found");
}

// A text of exactly `total` bytes: {"<key>":"xxx…"}.
std::string text_member_of(std::string_view key, std::size_t total) {
    // Everything in front of the value takes the key's length plus 5 bytes: brace, two quotes,
    // colon and the opening quote.
    std::string text = "{\"" + std::string(key) + "\":\"";
    // The 2 stands for the closing quote and brace. For "note" and 4096 the front is 9 bytes, so
    // 4085 x's follow and the sum is exact. total must be at least the key's length plus 7; below
    // that the unsigned subtraction wraps to a huge count.
    text.append(total - text.size() - 2, 'x');
    return text + "\"}";
}

// {"<key>":[item,item,…]} (or the bare list without a key) of about `total` bytes.
std::string list_of(std::string_view key, std::string_view item, std::size_t total) {
    // An empty key means a bare list, with no object around it; the closing part must make the
    // same choice.
    std::string text = key.empty() ? "[" : "{\"" + std::string(key) + "\":[";
    // The 3 reserves a comma and up to two closing characters, so a list with items always ends
    // below total. If not even one item fits, the list stays empty.
    for (bool first = true; text.size() + item.size() + 3 < total; first = false) {
        if (!first) text += ',';
        text += item;
    }
    return text + (key.empty() ? "]" : "]}");
}

// Each command takes the text its declaration fits: none beyond an empty object without arguments, the
// small limit for names and numbers, the large one only for an argument that carries a report, or the
// limit a declaration names. Above it the text is refused unread, naming the command and the limit.
TEST_F(DispatcherTest, EachCommandTakesTheArgumentTextItsDeclarationFits) {
    // Needed by the two commands that take a DataStoreState, so that their accepted calls can
    // reach the body.
    register_all_states();
    // Atomic because the bodies run on the dispatcher's threads while the test reads the count on
    // its own.
    std::atomic<int> runs = 0;
    // Takes anything, so one body serves every declaration in this test whatever its parameters
    // are.
    auto counted = [&runs](auto&&...) {
        ++runs;
        return Status{};
    };
    // Only a state is declared. A state is not sent by the caller, so this command counts as one
    // without arguments and gets the smallest limit.
    add(registry_, "get_login_status", async, state<DataStoreState>("login"), counted);
    add(registry_, "protect_secret", async, arg<Text>("value"), counted);
    add(registry_, "set_route_probe_settings", sync, state<DataStoreState>("state"),
        arg<Settings>("settings"), counted);
    // One argument with a raised limit raises it for the whole text: the row that also sends
    // savePath passes at about 2 MiB.
    add(registry_, "export_report_pdf", sync_long, arg<Text>("savePath"),
        arg<Text>("htmlContent", kReportArgumentBytes), counted);
    add(registry_, "save_note", async, arg<Text>("note", 4096), counted);

    const std::size_t mib = 1024 * 1024;
    std::string members = "{";  // 16 MiB of short members, for a command that reads none
    while (members.size() + 8 < 16 * mib) members += "\"a\":0,";
    // The last member is added without a comma, so the text is valid JSON and its size is the only
    // reason to refuse it.
    members += "\"a\":0}";
    // Says that the command takes no arguments and that at most 1 KiB may come with it. It differs
    // from the text for commands with arguments, which asks the caller to send less.
    const std::string no_arguments =
        "命令 get_login_status 不带参数，随它提交的内容至多 1 KiB，超出的未予处理：请不要随该命令提交内容";
    // Builds the refusal for a command that does take arguments; the limit is passed as it is
    // displayed, such as "4 KiB".
    auto too_large = [](std::string_view command, std::string_view limit) {
        return "命令 " + std::string(command) + " 的参数至多 " + std::string(limit) +
               "，超出的未予处理：请减少要提交的内容后重试";
    };
    struct Case {
        std::string command;
        InvokeArguments arguments;
        std::string refusal;  // empty: the body runs
    };
    // Limits are inclusive: two braces around 1022 spaces make 1024 bytes and pass, while 1023
    // spaces make 1025 and fail. The same holds for 4096 against 4097 and for 1 MiB against one
    // byte more. The oversized settings value is a string where a record is declared, yet the size
    // is reported, so the size is checked before any decoding. Raw bytes are measured too.
    // substr(1) drops the second opening brace so that two members join into one object.
    const Case cases[] = {
        {"get_login_status", ArgumentsText{""}, ""},
        {"get_login_status", ArgumentsText{"{}"}, ""},
        {"get_login_status", ArgumentsText{"null"}, ""},
        {"get_login_status", RawBytes{"\x01\x02"}, ""},
        {"get_login_status", json::Json::object(), ""},
        {"get_login_status", ArgumentsText{"{" + std::string(1022, ' ') + "}"}, ""},
        {"get_login_status", ArgumentsText{"{" + std::string(1023, ' ') + "}"}, no_arguments},
        {"get_login_status", ArgumentsText{members}, no_arguments},
        {"get_login_status", RawBytes{std::string(2048, 'x')}, no_arguments},
        {"save_note", ArgumentsText{text_member_of("note", 4096)}, ""},
        {"save_note", ArgumentsText{text_member_of("note", 4097)}, too_large("save_note", "4 KiB")},
        {"protect_secret", ArgumentsText{text_member_of("value", mib)}, ""},
        {"protect_secret", ArgumentsText{text_member_of("value", mib + 1)},
         too_large("protect_secret", "1 MiB")},
        {"set_route_probe_settings", ArgumentsText{text_member_of("settings", mib + 1)},
         too_large("set_route_probe_settings", "1 MiB")},
        {"export_report_pdf",
         ArgumentsText{R"({"savePath":"a.pdf",)" + text_member_of("htmlContent", 2 * mib).substr(1)}, ""},
        {"export_report_pdf", ArgumentsText{text_member_of("htmlContent", 16 * mib + 1)},
         too_large("export_report_pdf", "16 MiB")},
        {"export_report_pdf", RawBytes{std::string(16 * mib + 1, 'x')},
         too_large("export_report_pdf", "16 MiB")},
    };
    int bodies = 0;
    for (const auto& c : cases) {
        // Messages show the size instead of the text, which can run to 16 MiB.
        const std::size_t size = argument_text_bytes(c.arguments);
        auto answer = answer_of(c.command, c.arguments);
        if (c.refusal.empty()) {
            ++bodies;
            EXPECT_TRUE(answer) << c.command << " " << size << ": " << answer.error();
        } else {
            ASSERT_FALSE(answer) << c.command << " " << size;
            EXPECT_EQ(answer.error(), c.refusal) << size;
            // A text refused for its size has the same kind as an argument that fails to decode.
            EXPECT_EQ(answer.kind, "badArguments");
        }
    }
    // Each accepted row should add exactly one run. A refused row whose body ran anyway would push
    // runs above bodies.
    EXPECT_EQ(runs, bodies);
}

// A text that holds far more JSON values than its size carries (a flood of empty objects or of short
// members, wanted or not) is refused while it is read, naming the command and no argument; records of a
// report of the same size read.
TEST_F(DispatcherTest, ATextOfTinyValuesIsRefusedWithoutNamingAnArgument) {
    std::atomic<int> runs = 0;
    add(registry_, "export_report_json", sync_long, arg<OptionalText>("savePath"), arg<json::Json>("payload"),
        [&runs](OptionalText, json::Json payload) {
            ++runs;
            return Result<std::size_t>(payload.size());
        });
    // The allowance is 4096 values plus one for every 8 bytes, so a text of 60000 bytes may hold
    // 11596. It is far below the size limit, so only the number of values can get it refused.
    const std::size_t size = 60000;
    // Each repeated member takes 10 bytes and holds three values, a list and two zeros. That makes
    // about 18000 values in 60000 bytes, and the payload after them is never reached.
    std::string members = "{";
    while (members.size() + 16 < size) members += "\"a\":[0,0],";
    members += R"("payload":[]})";
    // The flood sits in the wanted argument, in a bare list that is no object at all, in members
    // no parameter takes, and deeper inside the payload. All four get the same answer, so where
    // the values stand does not matter.
    const std::string floods[] = {
        list_of("payload", "{}", size),
        list_of("", "{}", size),
        members,
        R"({"savePath":"a.json","payload":{"rows":)" + list_of("", "[]", size) + "}}",
    };
    for (const std::string& flood : floods) {
        auto refused = answer_of("export_report_json", ArgumentsText{flood});
        ASSERT_FALSE(refused) << flood.substr(0, 60);
        // The allowance is worked out from each flood's own length, since the built texts end
        // slightly short of the requested size.
        EXPECT_EQ(refused.error(), "命令 export_report_json 的参数中值过多（" + std::to_string(flood.size()) +
                                       " 字节的参数至多含 " + std::to_string(4096 + flood.size() / 8) +
                                       " 个值），未予处理：请检查要提交的内容后重试");
        EXPECT_EQ(refused.kind, "badArguments");
    }
    EXPECT_EQ(runs, 0);
    // A record with its comma takes 31 bytes and holds three values: itself, a name and a number.
    // About 1900 of them come to roughly 5800 values, well under the allowance, so ordinary data
    // of the same size passes.
    auto records = answer_of("export_report_json",
                             ArgumentsText{list_of("payload", R"({"name":"站点","avgMs":12.5})", size)});
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(runs, 1);
}

// Large texts are read within one shared budget: while it is spent, four of the largest wait their turn,
// and a small command is answered meanwhile.
TEST_F(DispatcherTest, LargeTextsWaitForTheBudgetAndSmallOnesDoNot) {
    add(registry_, "export_report_html", async, arg<Text>("htmlContent", kReportArgumentBytes),
        [](const Text& html) { return Result<std::size_t>(html.size()); });
    add(registry_, "get_ip_region", async, arg<Text>("ip"), [](const Text& ip) { return Result<Text>(ip); });
    // This is the budget the dispatcher itself draws on, not one owned by the test, so whatever is
    // taken here must be given back before the test ends.
    ArgumentBudget& budget = shared_argument_budget();
    // Takes the place of a reader that never finishes, so the budget stays spent for as long as
    // the test wants.
    auto held = budget.take(kMaxArgumentTextBytes);
    std::vector<std::future<CommandAnswer>> large;
    // One byte above the unmetered size is enough to make a text draw on the budget.
    for (int i = 0; i < 4; ++i)
        large.push_back(answer_later(
            "export_report_html", ArgumentsText{text_member_of("htmlContent", kUnmeteredArgumentBytes + 1)}));
    // Waits until all four have reached the budget. Without this the checks below could pass
    // merely because the large commands had not started yet.
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 4; }));
    // This text is small enough to skip the budget, so it is answered while nothing can be taken
    // from it. If it had to queue, this line would block, since the release comes later.
    EXPECT_EQ(answer_of("get_ip_region", ArgumentsText{R"({"ip":"1.2.3.4"})"})->text, R"("1.2.3.4")");
    // A wait of zero only looks: timeout means the answer has not arrived.
    for (auto& answer : large)
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    held.release();
    for (auto& answer : large) {
        auto got = answer.get();
        ASSERT_TRUE(got) << got.error();
        // The text is 18 bytes longer than the value: 16 in front of it for the key htmlContent,
        // and 2 to close.
        EXPECT_EQ(got->text, std::to_string(kUnmeteredArgumentBytes + 1 - 18));
    }
    // Every reader has returned its share by the time its answer is out; a leftover would shrink
    // the budget for later commands in the same process.
    EXPECT_EQ(budget.in_use(), 0u);
}

// Readers are let in in arrival order, each once its bytes fit; a text above the budget takes all of it.
// Who was let in is read off the bytes in use, so the verdict does not hang on which thread runs first.
TEST(ArgumentBudget, LetsReadersInInArrivalOrderOnceTheirBytesFit) {
    // A budget of 10 keeps the sums easy to follow: 6 and 6 do not fit together, 6 and 1 do, 6 and
    // 5 do not.
    ArgumentBudget budget(10);
    // Starts a reader that takes its bytes and keeps them until the latch opens, so that in_use
    // stands still while the test looks at it. The latch is held by reference and must be declared
    // before the thread: locals are destroyed in reverse order, so the thread is joined first.
    auto reader = [&budget](std::size_t bytes, std::latch& done) {
        return std::jthread([&budget, &done, bytes] {
            auto share = budget.take(bytes);
            done.wait();
        });
    };
    {
        auto first = budget.take(6);
        // Both readers of this block wait on this one latch, so a single count opens it for both.
        std::latch done(1);
        auto large = reader(6, done);
        // The order in which threads start is not fixed. Waiting until the first reader is queued
        // is what makes it the earlier arrival.
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 1; }));
        // Would fit beside the first, but comes after a reader that waits.
        auto small = reader(1, done);
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 2; }));
        // Still only the first share: 6 + 1 would fit into 10, but letting the small reader in
        // would mean overtaking, and a steady flow of small texts could then hold a large one
        // back.
        EXPECT_EQ(budget.in_use(), 6u);
        first.release();
        // One release lets both in, because 6 + 1 = 7 fits. Waiters are admitted until the next
        // one does not fit, not one for each release.
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 0 && budget.in_use() == 7; }));
        done.count_down();
    }
    // The threads were joined at the end of the block, so their shares are back by now.
    EXPECT_EQ(budget.in_use(), 0u);
    {
        auto first = budget.take(6);
        // Separate latches, because here the earlier reader has to finish while the later one is
        // still waiting.
        std::latch large_done(1), later_done(1);
        auto large = reader(6, large_done);
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 1; }));
        // Does not fit beside the earlier one, so it waits until that one is done.
        auto later = reader(5, later_done);
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 2; }));
        first.release();
        // After the release the 6 goes in, and the 5 stays outside because 6 + 5 = 11 exceeds 10.
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 1 && budget.in_use() == 6; }));
        large_done.count_down();
        // Once the earlier reader ends, its 6 bytes come back and the 5 is let in, with no further
        // call from the test.
        EXPECT_TRUE(eventually([&] { return budget.waiting() == 0 && budget.in_use() == 5; }));
        later_done.count_down();
    }
    EXPECT_EQ(budget.in_use(), 0u);
    // The request is cut down to the capacity of 10. Waiting for 100 bytes to be free would never
    // end.
    auto whole = budget.take(100);
    EXPECT_EQ(whole.bytes(), 10u);
    EXPECT_EQ(budget.in_use(), 10u);
}

// States are left out on purpose here, so each call has both an argument and a state that can
// fail, and the error shows which was looked at first.
TEST_F(DispatcherTest, FirstFailingParameterDecidesAndNoBodyRuns) {
    int runs = 0;
    auto counted = [&runs](auto&&...) {
        ++runs;
        return Status{};
    };
    add(registry_, "db_clear_module", sync_long, arg<Text>("module"), state<DataStoreState>("state"),
        counted);
    add(registry_, "start_route_trace", async, handle(), state<RouteTraceState>("state"),
        state<DataStoreState>("dataStore"), arg<Text>("target"), counted);
    add(registry_, "get_live_history", async, arg<std::optional<std::uint64_t>>("limit"),
        state<LiveStreamState>("state"), counted);
    // The module is decoded before the store is looked up; the store is missing after that.
    EXPECT_EQ(
        call("db_clear_module", R"({"module":7})").error(),
        "invalid args `module` for command `db_clear_module`: invalid type: integer `7`, expected a string");
    EXPECT_EQ(call("db_clear_module", R"({"module":"speed"})").error(),
              "state DataStoreState for parameter state of command db_clear_module is not registered");
    // Only the first state of start_route_trace is added. The call gets past it and stops at
    // dataStore, before the missing target is noticed.
    h_.states.add(std::make_shared<RouteTraceState>());
    EXPECT_EQ(call("start_route_trace", R"({})").error(),
              "state DataStoreState for parameter dataStore of command start_route_trace is not registered");
    EXPECT_EQ(
        call("get_live_history", R"({"limit":-1})").error(),
        "invalid args `limit` for command `get_live_history`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(call("get_live_history", R"({"limit":1})").error(),
              "state LiveStreamState for parameter state of command get_live_history is not registered");
    // Resolving the parameters is all or nothing: even where the argument had decoded well, a
    // later failure keeps the body from running.
    EXPECT_EQ(runs, 0);
}

// Follows values from the JSON into the body: optionals arrive empty for null as well as for a
// missing key, and a state arrives as a reference to the registered object.
TEST_F(DispatcherTest, BodySeesDecodedArgumentsAndItsStates) {
    register_all_states();
    add(registry_, "start_route_probe", async, state<RouteProbeState>("probeState"),
        arg<std::optional<std::uint16_t>>("destPort"), arg<OptionalText>("target"),
        [](RouteProbeState& probe, std::optional<std::uint16_t> port,
           OptionalText target) -> Result<std::string> {
            ++probe.starts;
            return std::to_string(port.value_or(0)) + "|" + target.value_or("none");
        });
    EXPECT_EQ(call("start_route_probe", R"({"destPort":33434,"target":"10.0.0.1"})")->text,
              "\"33434|10.0.0.1\"");
    // destPort is null and target is missing. Both reach the body as empty optionals, so its own
    // defaults 0 and "none" show.
    EXPECT_EQ(call("start_route_probe", R"({"destPort":null})")->text, "\"0|none\"");
    // Two calls have raised the same counter, so the body works on the registered object and not
    // on a copy.
    EXPECT_EQ(h_.states.find<RouteProbeState>()->starts, 2);
}

TEST_F(DispatcherTest, AnswerForms) {
    add(registry_, "get_pc_os", sync, [] { return Status{}; });
    // An empty JsonText has no text to pass on and is answered as null, like a Status.
    add(registry_, "get_pc_dns", async, [] { return Result<JsonText>(JsonText{}); });
    add(registry_, "get_pc_interface", async,
        [] { return Result<std::string>(fail("网络接口不可用: \"eth0\"")); });
    add(registry_, "get_pc_cpu_memory", async, [] {
        return Result<std::vector<std::string>>(std::vector<std::string>{"cpu", "16 GB"});
    });
    add(registry_, "check_npcap_installed", async, [] { return Result<bool>(false); });

    EXPECT_EQ(answer_json(call("get_pc_os", "{}")), "null");
    EXPECT_EQ(answer_json(call("get_pc_dns", "{}")), "null");
    auto error = call("get_pc_interface", "{}");
    EXPECT_EQ(error.error(), "网络接口不可用: \"eth0\"");
    // As JSON an error becomes a plain string, so the quotes inside it have to be escaped, while
    // error() above returns them untouched.
    EXPECT_EQ(answer_json(error), R"("网络接口不可用: \"eth0\"")");
    EXPECT_EQ(answer_json(call("get_pc_cpu_memory", "{}")), R"(["cpu","16 GB"])");
    EXPECT_EQ(answer_json(call("check_npcap_installed", "{}")), "false");
}

// An exception must not leave the lane without an answer: what() becomes the error text, for a
// sync and for an async command alike.
TEST_F(DispatcherTest, ThrowingBodyAnswersItsTextOnce) {
    std::atomic<int> answers = 0;
    add(registry_, "get_pc_os", sync, []() -> Status { throw std::runtime_error("sync boom"); });
    add(registry_, "get_pc_dns", async, []() -> Status { throw std::runtime_error("async boom"); });
    std::promise<void> done;
    h_.dispatcher.invoke("get_pc_os", json::Json::object(), [&](CommandAnswer answer) {
        // Counted before the promise is set, so the increment is visible once the wait below
        // returns.
        ++answers;
        EXPECT_EQ(answer.error(), "sync boom");
        done.set_value();
    });
    // The callback refers to locals of this test, so the test has to wait for it before going on.
    done.get_future().wait();
    EXPECT_EQ(call("get_pc_dns", "{}").error(), "async boom");
    // Counts the answers to get_pc_os alone; get_pc_dns was answered through call and does not
    // pass this callback.
    EXPECT_EQ(answers.load(), 1);
}

TEST_F(DispatcherTest, SyncRunsOneAtATimeInArrivalOrderOffTheCallersThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    int running = 0, most_running = 0;
    // Each body records itself on entry and on leaving, which gives the overlap, the thread used
    // and the order of completion.
    add(registry_, "ordered", sync, arg<int>("n"), [&](int n) {
        {
            std::lock_guard lock(mutex);
            // Counts the bodies inside at the same moment; two overlapping ones would raise the
            // maximum to 2.
            most_running = std::max(most_running, ++running);
            threads.insert(std::this_thread::get_id());
        }
        // Sleeps without the lock, since holding it would serialise the bodies and hide an
        // overlap. The lengths 0, 1, 2 and 0 again would let call 3 overtake call 2 if they ran
        // side by side.
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
        std::lock_guard lock(mutex);
        --running;
        order.push_back(n);
        return Status{};
    });
    std::vector<std::future<CommandAnswer>> answers;
    for (int n = 0; n < 20; ++n) {
        auto answered = std::make_shared<std::promise<CommandAnswer>>();
        answers.push_back(answered->get_future());
        // All twenty are sent from this one thread without waiting in between, so the arrival
        // order is 0 to 19 and later calls can queue behind running ones.
        h_.dispatcher.invoke("ordered", json::Json{{"n", n}},
                             [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); });
    }
    // Once every answer is in, no body runs any more, so the values below are read without the
    // lock.
    for (auto& answer : answers) ASSERT_TRUE(answer.get());
    std::vector<int> expected(20);
    for (int n = 0; n < 20; ++n) expected[n] = n;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most_running, 1);
    // One thread ran them all, and the next check shows it is not the one that called invoke.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// A stop must not wait behind a long sync body such as a large clear or an export.
TEST_F(DispatcherTest, QuickSyncCommandIsAnsweredWhileALongOneRuns) {
    // Opened only after the quick command has been answered, so the long body is certain to be
    // unfinished at that point.
    std::latch release(1);
    add(registry_, "db_clear_all", sync_long, [&] {
        release.wait();
        return Status{};
    });
    add(registry_, "stop_speed_test", sync, [] { return Result<std::string>("stopped"); });
    auto long_answer = std::make_shared<std::promise<CommandAnswer>>();
    auto long_future = long_answer->get_future();
    h_.dispatcher.invoke("db_clear_all", json::Json::object(),
                         [long_answer](CommandAnswer answer) { long_answer->set_value(std::move(answer)); });
    // If sync and sync_long shared one lane, this call would sit behind a body that waits for a
    // release further down.
    EXPECT_EQ(call("stop_speed_test", "{}")->text, "\"stopped\"");
    EXPECT_EQ(long_future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.count_down();
    EXPECT_EQ(long_future.get()->text, "null");
}

TEST_F(DispatcherTest, DispatchReturnsBeforeAsyncBodyAndAnswersMayComeInOppositeOrder) {
    // Keeps the first body waiting until the second answer has been seen, which fixes the opposite
    // order without any sleep.
    std::latch release_first(1);
    add(registry_, "get_pc_dns", async, [&] {
        release_first.wait();
        return Result<std::string>("first");
    });
    add(registry_, "get_pc_public_ip", async, [] { return Result<std::string>("second"); });

    // Shared with the answers: the last one may still be leaving its lock when the test has already ended.
    struct Answers {
        std::mutex mutex;
        std::vector<std::string> order;
        std::promise<void> both;
    };
    auto answers = std::make_shared<Answers>();
    // Each copy of this callback holds a share of the answers, so the mutex lives until the last
    // callback has let go of it.
    auto record = [answers](CommandAnswer answer) {
        std::lock_guard lock(answers->mutex);
        answers->order.push_back(answer->text);
        if (answers->order.size() == 2) answers->both.set_value();
    };
    // Taken before anything is invoked, so the test already holds the future when the second
    // answer fulfils it.
    auto both = answers->both.get_future();
    h_.dispatcher.invoke("get_pc_dns", json::Json::object(), record);
    h_.dispatcher.invoke("get_pc_public_ip", json::Json::object(), record);
    // The second answer arrives while the first body still waits.
    ASSERT_TRUE(eventually([&] {
        // The answers arrive on other threads, so even this look at the list needs the lock.
        std::lock_guard lock(answers->mutex);
        return !answers->order.empty();
    }));
    {
        std::lock_guard lock(answers->mutex);
        ASSERT_EQ(answers->order, std::vector<std::string>{"\"second\""});
    }
    release_first.count_down();
    both.wait();
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->order, (std::vector<std::string>{"\"second\"", "\"first\""}));
}

// A lane that was drained takes no more work, but the caller still has to hear something, or it
// would wait for ever.
TEST_F(DispatcherTest, InvocationsAfterTheLanesDrainedAnswerInsteadOfHanging) {
    add(registry_, "get_pc_os", sync, [] { return Status{}; });
    h_.lanes.drain();
    // This is an error answer, not a success without a value: the body did not run.
    EXPECT_EQ(call("get_pc_os", "{}").error(), "command get_pc_os ended without an answer");
}

}  // namespace

namespace {

// A body asks the gates that let it in again while it runs; a command no gate covers is always admitted.
TEST_F(DispatcherTest, ABodyAsksItsGatesAgainAsItRuns) {
    std::atomic<bool> open = true;
    std::atomic<bool> second_open = true;
    // The flag is held by reference so a test can close the gate later; the text is copied because
    // the gate outlives this call.
    auto gate_of = [](std::atomic<bool>& flag, std::string text) {
        return [&flag, text](const Handle&) { return flag ? Status{} : Status(fail(text)); };
    };
    // A gate is a pair: a test on the command name and a check to run. The name ai_two satisfies
    // both name tests, so two gates guard it.
    registry_.gate([](std::string_view name) { return name.starts_with("ai_"); }, gate_of(open, "已登出"));
    registry_.gate([](std::string_view name) { return name == "ai_two"; }, gate_of(second_open, "第二道"));
    // A hook run inside the body, after it was let in and before it asks again. It is changed only
    // between calls, when no body is running.
    std::function<void()> midway;
    // Returns the refusal's text as an ordinary value. A refusal seen midway is therefore read
    // from text, while one at the door is read from error().
    auto body = [&midway](const Handle& handle) -> Result<std::string> {
        if (midway) midway();
        auto admitted = handle.still_admitted();
        return admitted ? std::string("仍可继续") : admitted.error().text;
    };
    add(registry_, "ai_step", async, handle(), body);
    add(registry_, "plain_step", async, handle(), body);
    add(registry_, "ai_two", async, handle(), body);

    EXPECT_EQ(call("ai_step", "{}")->text, R"("仍可继续")");
    // Closes the gate during the body, so the door has already said yes and only the second
    // question can say no.
    midway = [&open] { open = false; };
    EXPECT_EQ(call("ai_step", "{}")->text, R"("已登出")");
    // The same hook runs and the flag is closed, but no gate's name test matches plain_step, so it
    // is still admitted.
    EXPECT_EQ(call("plain_step", "{}")->text, R"("仍可继续")");
    // Refused at the door: the body never runs.
    EXPECT_EQ(call("ai_step", "{}").error(), "已登出");
    // Every gate that let the body in is asked again, not only the first.
    open = true;
    // The first gate stays open this time. The refusal can come only from the second, and its own
    // text is the one handed on.
    midway = [&second_open] { second_open = false; };
    EXPECT_EQ(call("ai_two", "{}")->text, R"("第二道")");
}

// An admitting gate hands the body its admission: the body sees the admission's end as a stop, and a body
// that fails after the end answers the end (kind and all), whatever cut it saw; a success stays a success.
TEST_F(DispatcherTest, ABodyFollowsTheEndOfItsAdmission) {
    std::stop_source admission_end;
    std::atomic<bool> holds = true;
    // This gate answers with an admission instead of a plain yes: a check that can be repeated and
    // a token that reports the end while the body runs.
    registry_.gate([](std::string_view name) { return name.starts_with("held_"); },
                   AdmittingGate([&](const Handle&) -> Kinded<Admission> {
                       auto still = [&holds]() -> KindedStatus {
                           if (holds) return {};
                           return fail(ErrorKind::login_expired, "已登出");
                       };
                       // The stop source is captured by reference and its token fetched at each
                       // admission, so a call made after the source was replaced follows the new
                       // one.
                       return Admission{still, admission_end.get_token()};
                   }));
    // The check is turned to no before the stop is requested, so whoever reacts to the stop
    // already finds the admission refused.
    auto end_midway = [&](const Handle& handle) {
        EXPECT_FALSE(handle.ended().stop_requested());
        holds = false;
        admission_end.request_stop();
        return handle.ended().stop_requested();
    };
    // Fails with a text of its own after the end. That text must not reach the caller, who gets
    // the reason the admission ended.
    add(registry_, "held_cut", async, handle(), [&](const Handle& handle) -> Result<bool> {
        if (end_midway(handle)) return fail("请求已停止");
        return false;
    });
    // Ends its admission in the same way but returns a value. Finished work is kept, so the end
    // does not turn it into an error.
    add(registry_, "held_done", async, handle(),
        [&](const Handle& handle) -> Result<bool> { return end_midway(handle); });
    // No gate covers this command, so its token can never be stopped; stop_possible tells that
    // apart from a stop that has not come yet.
    add(registry_, "plain_body", async, handle(),
        [](const Handle& handle) { return Result<bool>(handle.ended().stop_possible()); });
    auto reply_of = [&](std::string_view name) {
        holds = true;
        // A stop cannot be taken back, so every call needs a new source; with the old one the body
        // would start out already ended.
        admission_end = std::stop_source();
        auto answer = call(name, "{}");
        // Puts text and kind into one string, with "-" for an error without a kind, so that one
        // comparison covers both.
        return answer ? answer->text : answer.error() + "|" + answer.kind.value_or("-");
    };
    EXPECT_EQ(reply_of("held_cut"), "已登出|loginExpired");
    EXPECT_EQ(reply_of("held_done"), "true");
    EXPECT_EQ(reply_of("plain_body"), "false");

    // Under two admissions that can tell their end, the end of either is the body's.
    std::stop_source second_end;
    // The name held_twice also begins with held_, so both gates admit it and the body's token has
    // to combine two admissions.
    registry_.gate([](std::string_view name) { return name == "held_twice"; },
                   AdmittingGate([&](const Handle&) -> Kinded<Admission> {
                       return Admission{[] { return KindedStatus{}; }, second_end.get_token()};
                   }));
    add(registry_, "held_twice", async, handle(), [&](const Handle& handle) -> Result<std::string> {
        std::string seen = handle.ended().stop_requested() ? "ended" : "running";
        second_end.request_stop();
        return seen + "," + (handle.ended().stop_requested() ? "ended" : "running");
    });
    // With false, the body starts running and sees the second admission end midway. With true, the
    // first has ended before the call, yet its check still says yes, so the body is let in and
    // sees the end at once.
    for (bool first_ends : {false, true}) {
        admission_end = std::stop_source();
        second_end = std::stop_source();
        if (first_ends) admission_end.request_stop();
        holds = true;
        auto answer = call("held_twice", "{}");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, first_ends ? R"("ended,ended")" : R"("running,ended")");
    }
}

// The kind is the one the error was born with: a plain error whose text is, or begins with, a kinded
// one's has none, and a kinded error keeps its kind whatever its text says, through the body, a gate at
// the door and a gate asked again midway.
TEST_F(DispatcherTest, RepliesCarryTheKindAnErrorWasBornWith) {
    // Declares two kinds for the interface. login_expired is left undeclared, yet replies still
    // carry it: declaring affects the list of kinds, not the answers.
    registry_.declare_error_kind(ErrorKind::busy);
    registry_.declare_error_kind(ErrorKind::key_expired);
    // Repeats the caller's text as a plain error, so a row can choose a text that equals a kinded
    // error's and show that no kind is guessed from it.
    add(registry_, "fails", async, arg<std::string>("text"),
        [](const std::string& text) -> Result<std::string> { return fail(text); });
    // Gives any text the same kind, even an empty one, which shows that the kind travels beside
    // the text.
    add(registry_, "refuses", async, arg<std::string>("text"),
        [](const std::string& text) -> Kinded<std::string> { return fail(ErrorKind::key_expired, text); });
    add(registry_, "still_busy", async, [] { return KindedStatus(fail(ErrorKind::busy, "仍在进行")); });
    add(registry_, "answers", async, [] { return Result<std::string>(std::string("好")); });
    std::atomic<bool> logged_in = false;
    registry_.gate([](std::string_view name) { return name.starts_with("gated_"); },
                   [&logged_in](const Handle&) -> KindedStatus {
                       if (logged_in) return {};
                       return fail(ErrorKind::login_expired, "已登出");
                   });
    // Closes the gate from inside and returns the gate's own refusal, so the kind has to survive
    // the way through the body's return value.
    add(registry_, "gated_step", async, handle(), [&logged_in](const Handle& handle) -> KindedStatus {
        logged_in = false;
        return handle.still_admitted();
    });
    struct Case {
        std::string name;
        std::string arguments;
        std::string reply;
    };
    // The same text is sent as a plain error, as busy and as keyExpired, and each reply shows only
    // its own kind. An unknown command has no kind, while a bad or missing argument has
    // badArguments even for a command whose own errors are keyExpired.
    const Case cases[] = {
        {"fails", R"({"text":"仍在进行"})", R"({"error":"仍在进行"})"},
        {"fails", R"({"text":"TOKEN_EXPIRED: 401"})", R"({"error":"TOKEN_EXPIRED: 401"})"},
        {"still_busy", "{}", R"({"error":"仍在进行","kind":"busy"})"},
        {"refuses", R"({"text":"TOKEN_EXPIRED: 401"})",
         R"({"error":"TOKEN_EXPIRED: 401","kind":"keyExpired"})"},
        {"refuses", R"({"text":"仍在进行"})", R"({"error":"仍在进行","kind":"keyExpired"})"},
        {"refuses", R"({"text":""})", R"({"error":"","kind":"keyExpired"})"},
        {"gated_step", "{}", R"({"error":"已登出","kind":"loginExpired"})"},
        // A refused argument is its own kind even when its text would match another's.
        {"refuses", R"({"text":7})",
         R"({"error":"invalid args `text` for command `refuses`: invalid type: integer `7`, expected a string",)"
         R"("kind":"badArguments"})"},
        {"fails", "{}", R"({"error":"command fails missing required key text","kind":"badArguments"})"},
        {"answers", "{}", R"({"ok":"好"})"},
        {"missing", "{}", R"({"error":"command missing not found"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_envelope(call(c.name, c.arguments)), c.reply) << c.name << " " << c.arguments;
    // Let in, then refused midway by the same gate: the body's answer keeps the gate's kind.
    logged_in = true;
    EXPECT_EQ(reply_envelope(call("gated_step", "{}")), R"({"error":"已登出","kind":"loginExpired"})");
    // Only the declared kinds are named to the interface, each once.
    registry_.declare_error_kind(ErrorKind::busy);
    // busy was declared twice and is listed once. badArguments is there without a declaration in
    // this test, and loginExpired is absent although a gate answered with it.
    EXPECT_EQ(registry_.error_kinds(), (std::vector<std::string>{"badArguments", "busy", "keyExpired"}));
}

}  // namespace
