/*
 * Pins the JSON form of the chat records exchanged with an AI service, both as written and as
 * read. Records take two ways out: to_text writes members in declaration order, while to_value
 * followed by dump gives them in byte order of their keys. Reading goes through from_text, which
 * yields either a whole record or an error with its position. The tests cover full round trips,
 * exact error texts, which replies are tolerated, and tool calls stored as text and read back.
 */
#include <gtest/gtest.h>

#include "ai/service/chat_records.hpp"
#include "core/json/json.hpp"
#include "record_round_trip.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;

// The arguments are a string that holds JSON, not a nested object, which is why the expected texts
// show its quotes escaped.
ToolCall weather_call() {
    return ToolCall{.id = "call_1", .type = "function", .function = {"get_history", R"({"limit":5})"}};
}

// Absent members are treated in two ways. ChatMessage writes a missing content as null but leaves
// out tool_calls, tool_call_id and name; the streamed records write null for what they lack. The
// expected texts keep the order in which the members are declared.
TEST(AiChatRecords, RoundTrip) {
    // The record types are listed as template arguments, so a row of another type needs its type
    // added here first.
    pathlyra::testing::RoundTripTable<ChatMessage, ToolCall, ChatCompletionResponse, StreamChunkResponse,
                                      StreamToolCall>
        table = {
            {ChatMessage{.role = "user", .content = "你好"}, R"({"role":"user","content":"你好"})"},
            {ChatMessage{.role = "assistant", .tool_calls = std::vector{weather_call()}},
             R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",)"
             R"("function":{"name":"get_history","arguments":"{\"limit\":5}"}}]})"},
            {ChatMessage{.role = "tool", .content = "[]", .tool_call_id = "call_1", .name = "get_history"},
             R"({"role":"tool","content":"[]","tool_call_id":"call_1","name":"get_history"})"},
            {weather_call(),
             R"({"id":"call_1","type":"function","function":{"name":"get_history","arguments":"{\"limit\":5}"}})"},
            {ChatCompletionResponse{.id = "c1",
                                    .choices = {{.index = 0,
                                                 .message = {.role = "assistant", .content = "ok"},
                                                 .finish_reason = "stop"}},
                                    .usage = UsageInfo{10, 2, 12}},
             R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
             R"("finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})"},
            {StreamChunkResponse{.id = "s1",
                                 .choices = {{.index = 0, .delta = {.content = "你"}, .finish_reason = {}}}},
             R"({"id":"s1","choices":[{"index":0,"delta":{"role":null,"content":"你","tool_calls":null},)"
             R"("finish_reason":null}]})"},
            {StreamToolCall{.index = 1, .function = StreamToolCallFunction{.arguments = "{\"a"}},
             R"({"index":1,"id":null,"type":null,"function":{"name":null,"arguments":"{\"a"}})"},
        };
    pathlyra::testing::expect_round_trips(table);
}

// The value form follows the same rule as the text form: content appears even when it is null,
// absent tool members and name do not appear. Only the key order differs, so content comes before
// role.
TEST(AiChatRecords, ChatMessageAsValueLeavesOutAbsentToolMembers) {
    ChatMessage message{.role = "tool", .content = "done", .tool_call_id = "call_9"};
    EXPECT_EQ(json::dump(json::to_value(message)),
              R"({"content":"done","role":"tool","tool_call_id":"call_9"})");
    // The rule must also hold for messages inside a list, which are converted element by element.
    std::vector<ChatMessage> list = {{.role = "assistant"}};
    EXPECT_EQ(json::dump(json::to_value(list)), R"([{"content":null,"role":"assistant"}])");
}

// A streamed fragment may carry nothing but its index. The result equals a default record because
// that one has index 0 as well.
TEST(AiChatRecords, ReadsStreamedToolCallWithOnlyIndex) {
    auto call = json::from_text<StreamToolCall>(R"({"index":0})");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(*call, StreamToolCall{});
}

// The error texts are compared in full, position included, so a change of wording or of column
// counting shows up here.
TEST(AiChatRecords, ReadErrors) {
    using pathlyra::testing::expect_read_errors;
    // A missing member is known only when the object ends, so column 10 is the closing brace. A
    // streamed tool call must have its index, unlike a choice in a whole reply, which may go
    // without.
    expect_read_errors<StreamToolCall>({{R"({"id":"x"})", "missing field `index` at line 1 column 10"}});
    // The counts are unsigned 32-bit numbers. The column is where the offending number ends: the 2
    // of -2 is character 58.
    expect_read_errors<UsageInfo>({
        {R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":-2})",
         "invalid value: integer `-2`, expected u32 at line 1 column 58"},
    });
    // An error deep inside the reply is still reported by its position in the whole text; the 7 is
    // character 51.
    expect_read_errors<ChatCompletionResponse>({
        {R"({"id":"c","choices":[{"index":0,"message":{"role":7}}]})",
         "invalid type: integer `7`, expected a string at line 1 column 51"},
    });
}

// Whole replies of the service: accepted as a record or rejected as a whole.
TEST(AiChatRecords, ReplyReading) {
    // `rest` is pasted straight after the choices array, so it must bring its own leading comma.
    // The members object, created and model are in every reply built here and must not hinder
    // reading.
    auto reply = [](std::string choice, std::string rest = "") {
        return R"({"id":"c","object":"chat.completion","created":1,"model":"m","choices":[)" + choice + "]" +
               rest + "}";
    };
    // The logprobs member is extra as well, so the accepted rows also show that unknown members
    // inside a choice are passed over.
    const std::string ok_choice =
        R"({"index":0,"message":{"role":"assistant","content":"ok"},"logprobs":null})";
    struct Case {
        std::string name, text;
        bool accepted;
    };
    // Leaving a member out and setting it to null are different things: a choice without index or
    // a message without role is read, a null there is refused. usage may be absent or null, but
    // once present it needs its total. Counts reach up to 4294967295, the largest 32-bit value;
    // 4294967296 and 1.0 are refused. After the reply only blanks may follow.
    const std::vector<Case> cases = {
        {"no usage", reply(ok_choice), true},
        {"null usage", reply(ok_choice, R"(,"usage":null)"), true},
        {"usage without total", reply(ok_choice, R"(,"usage":{"prompt_tokens":1,"completion_tokens":1})"),
         false},
        {"largest counts",
         reply(ok_choice,
               R"(,"usage":{"prompt_tokens":4294967295,"completion_tokens":0,"total_tokens":4294967295})"),
         true},
        {"count beyond 32 bits",
         reply(ok_choice, R"(,"usage":{"prompt_tokens":4294967296,"completion_tokens":0,"total_tokens":1})"),
         false},
        {"count with a zero fraction",
         reply(ok_choice, R"(,"usage":{"prompt_tokens":1.0,"completion_tokens":0,"total_tokens":1})"), false},
        {"empty choices", reply(""), true},
        {"id twice", R"({"id":"c","id":"d","choices":[]})", false},
        {"no id", R"({"choices":[]})", true},
        {"choice without index", reply(R"({"message":{"role":"assistant","content":"ok"}})"), true},
        {"usage with the total alone", reply(ok_choice, R"(,"usage":{"total_tokens":7})"), true},
        {"null index", reply(R"({"index":null,"message":{"role":"assistant"}})"), false},
        {"no choices", R"({"id":"c"})", false},
        {"index -1", reply(R"({"index":-1,"message":{"role":"assistant"}})"), false},
        {"content parts", reply(R"({"index":0,"message":{"role":"assistant","content":[{"type":"text"}]}})"),
         false},
        {"unknown role", reply(R"({"index":0,"message":{"role":"narrator","content":"x"}})"), true},
        {"no role", reply(R"({"index":0,"message":{"content":"x"}})"), true},
        {"null role", reply(R"({"index":0,"message":{"role":null,"content":"x"}})"), false},
        {"no message", reply(R"({"index":0})"), false},
        {"tool call without type",
         reply(
             R"({"index":0,"message":{"role":"assistant","tool_calls":[{"id":"t","function":{"name":"n","arguments":"{}"}}]}})"),
         false},
        {"tool call without id",
         reply(
             R"({"index":0,"message":{"role":"assistant","tool_calls":[{"type":"function","function":{"name":"n","arguments":"{}"}}]}})"),
         false},
        {"text after the value", reply(ok_choice) + " x", false},
        {"blanks after the value", reply(ok_choice) + " \r\n\t", true},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<ChatCompletionResponse>(c.text);
        // The row's name and the reader's own message go into the failure text; error() is asked
        // for only when reading failed.
        EXPECT_EQ(read.has_value(), c.accepted) << c.name << (read ? "" : ": " + read.error());
    }
    // What a gateway leaves out reads as empty and 0; the counted total is kept.
    auto bare = json::from_text<ChatCompletionResponse>(
        R"({"choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],)"
        R"("usage":{"total_tokens":7}})");
    ASSERT_TRUE(bare) << bare.error();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The total stays at 7 although the two other counts read as 0: it is taken as
    // sent, not summed.
    EXPECT_EQ(*bare, (ChatCompletionResponse{.id = "",
                                             .choices = {{.index = 0,
                                                          .message = {.role = "assistant", .content = "hi"},
                                                          .finish_reason = "stop"}},
                                             .usage = UsageInfo{0, 0, 7}}));
    // The arguments here are broken JSON inside a valid string. Reading the reply must not look
    // into them; they are handed on unchanged, and whoever uses them has to parse them and cope
    // with failure.
    auto tool_turn = json::from_text<ChatCompletionResponse>(reply(
        R"({"index":0,"message":{"role":"assistant","content":null,"tool_calls":[{"id":"t","type":"function","function":{"name":"n","arguments":"{not json"}}]},"finish_reason":"tool_calls"})"));
    ASSERT_TRUE(tool_turn) << tool_turn.error();
    const ChatMessage& message = tool_turn->choices.at(0).message;
    // A null content reads as absent, not as an empty string.
    EXPECT_FALSE(message.content);
    EXPECT_EQ(message.tool_calls, (std::vector<ToolCall>{{"t", "function", {"n", "{not json"}}}));
}

// Tool calls are stored with an assistant message as compact text in declaration order and read back.
TEST(AiChatRecords, StoredToolCallsReadBack) {
    std::vector<ToolCall> calls = {weather_call(), {"call_2", "function", {"realtime_snapshot", "{}"}}};
    // The stored text is compared literally, because records already saved must stay readable: the
    // order is id, type, function, with name before arguments.
    std::string stored = json::to_text(calls);
    EXPECT_EQ(
        stored,
        R"([{"id":"call_1","type":"function","function":{"name":"get_history","arguments":"{\"limit\":5}"}},)"
        R"({"id":"call_2","type":"function","function":{"name":"realtime_snapshot","arguments":"{}"}}])");
    EXPECT_EQ(json::from_text<std::vector<ToolCall>>(stored), calls);
    // The arguments member is required even though its text may be any string. Column 52 is the
    // closing brace of the inner function object, where its absence becomes certain.
    auto without_arguments =
        json::from_text<std::vector<ToolCall>>(R"([{"id":"a","type":"function","function":{"name":"n"}}])");
    ASSERT_FALSE(without_arguments);
    EXPECT_EQ(without_arguments.error(), "missing field `arguments` at line 1 column 52");
}

TEST(AiChatRecords, MessageValueKeepsKeysInByteOrder) {
    // An empty list is present, so it is written as []; only an absent list is left out.
    ChatMessage message{.role = "assistant", .tool_calls = std::vector<ToolCall>{}};
    EXPECT_EQ(json::dump(json::to_value(message)), R"({"content":null,"role":"assistant","tool_calls":[]})");
    // With every member set the order can be checked in full. tool_call_id comes before tool_calls
    // because the underscore has a lower byte value than the letter s, and the sorting applies
    // inside the nested tool call too, where arguments precedes name.
    ChatMessage full{.role = "tool",
                     .content = "引号\"",
                     .tool_calls = std::vector{weather_call()},
                     .tool_call_id = "i",
                     .name = "n"};
    EXPECT_EQ(json::dump(json::to_value(full)),
              R"({"content":"引号\"","name":"n","role":"tool","tool_call_id":"i","tool_calls":[{"function":)"
              R"({"arguments":"{\"limit\":5}","name":"get_history"},"id":"call_1","type":"function"}]})");
}

}  // namespace
