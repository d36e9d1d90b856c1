#include "ai/chat_records.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "record_round_trip.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;

ToolCall weather_call() {
    return ToolCall{.id = "call_1", .type = "function", .function = {"get_history", R"({"limit":5})"}};
}

TEST(AiChatRecords, RoundTrip) {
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

TEST(AiChatRecords, ChatMessageAsValueLeavesOutAbsentToolMembers) {
    ChatMessage message{.role = "tool", .content = "done", .tool_call_id = "call_9"};
    EXPECT_EQ(json::dump(json::to_value(message)),
              R"({"content":"done","role":"tool","tool_call_id":"call_9"})");
    std::vector<ChatMessage> list = {{.role = "assistant"}};
    EXPECT_EQ(json::dump(json::to_value(list)), R"([{"content":null,"role":"assistant"}])");
}

TEST(AiChatRecords, ReadsStreamedToolCallWithOnlyIndex) {
    auto call = json::from_text<StreamToolCall>(R"({"index":0})");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(*call, StreamToolCall{});
}

TEST(AiChatRecords, ReadErrors) {
    using pathlyra::testing::expect_read_errors;
    expect_read_errors<StreamToolCall>({{R"({"id":"x"})", "missing field `index` at line 1 column 10"}});
    expect_read_errors<UsageInfo>({
        {R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":-2})",
         "invalid value: integer `-2`, expected u32 at line 1 column 58"},
    });
    expect_read_errors<ChatCompletionResponse>({
        {R"({"id":"c","choices":[{"index":0,"message":{"content":"x"}}]})",
         "missing field `role` at line 1 column 57"},
    });
}

}  // namespace
