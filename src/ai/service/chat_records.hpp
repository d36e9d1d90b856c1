/*
 * Describes the JSON of a chat exchange as plain structs, each paired with a json_record overload
 * that ties its keys to its members and says what a missing key means. ChatCompletionResponse is
 * the shape of a whole reply, StreamChunkResponse that of one data line of a streamed one. The
 * stream reader joins the StreamToolCall fragments of many chunks into complete ToolCall values,
 * the same type a whole reply carries in its ChatMessage. How strict a field is decides whether
 * the reader takes a text as an answer, so a change to a fallback here changes its behaviour.
 */
#pragma once
// The chat-completions service's wire records (snake_case keys). Messages go out as JSON values; answers
// and streamed chunks are read from text.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

struct ToolCallFunction {
    std::string name;
    std::string arguments;  // the call's arguments as JSON text
    bool operator==(const ToolCallFunction&) const = default;
};

constexpr auto json_record(std::type_identity<ToolCallFunction>) {
    using namespace pathlyra::json;
    using R = ToolCallFunction;
    return record<R>("ToolCallFunction", field("name", &R::name), field("arguments", &R::arguments));
}

// A complete call. One joined from stream fragments always gets the type "function", and "{}" for
// blank arguments; one from a whole reply is passed on as it was read.
struct ToolCall {
    std::string id;
    std::string type;
    ToolCallFunction function;
    bool operator==(const ToolCall&) const = default;
};

constexpr auto json_record(std::type_identity<ToolCall>) {
    using namespace pathlyra::json;
    using R = ToolCall;
    return record<R>("ToolCall", field("id", &R::id), field("type", &R::type),
                     field("function", &R::function));
}

// Chat services read a present tool field as a tool turn, so absent ones are left out; content stays null.
struct ChatMessage {
    std::string role;
    // Null and empty differ: the stream reader hands a present text to its content handler, even
    // an empty one, and skips null.
    std::optional<std::string> content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> name;
    bool operator==(const ChatMessage&) const = default;
};

constexpr auto json_record(std::type_identity<ChatMessage>) {
    using namespace pathlyra::json;
    using R = ChatMessage;
    // A reply's role is never looked at, so a gateway that leaves it out is not refused for it.
    return record<R>("ChatMessage", field("role", &R::role).empty_when_missing(),
                     field("content", &R::content), field("tool_calls", &R::tool_calls).omitted_when_absent(),
                     field("tool_call_id", &R::tool_call_id).omitted_when_absent(),
                     field("name", &R::name).omitted_when_absent());
}

struct UsageInfo {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    bool operator==(const UsageInfo&) const = default;
};

constexpr auto json_record(std::type_identity<UsageInfo>) {
    using namespace pathlyra::json;
    using R = UsageInfo;
    // Only the total has no fallback: {"total_tokens": 12} reads as 0, 0 and 12.
    return record<R>("UsageInfo", field("prompt_tokens", &R::prompt_tokens).empty_when_missing(),
                     field("completion_tokens", &R::completion_tokens).empty_when_missing(),
                     field("total_tokens", &R::total_tokens));
}

struct ChatChoice {
    std::uint32_t index = 0;
    ChatMessage message;
    std::optional<std::string> finish_reason;
    bool operator==(const ChatChoice&) const = default;
};

constexpr auto json_record(std::type_identity<ChatChoice>) {
    using namespace pathlyra::json;
    using R = ChatChoice;
    return record<R>("ChatChoice", field("index", &R::index).empty_when_missing(),
                     field("message", &R::message), field("finish_reason", &R::finish_reason));
}

// Gateways leave out what is never used here (identifiers, positions, partial counts): missing, it reads
// as empty or 0.
struct ChatCompletionResponse {
    std::string id;
    // The stream reader takes the first choice alone; an empty list gives an empty answer, not an
    // error.
    std::vector<ChatChoice> choices;
    std::optional<UsageInfo> usage;
    bool operator==(const ChatCompletionResponse&) const = default;
};

constexpr auto json_record(std::type_identity<ChatCompletionResponse>) {
    using namespace pathlyra::json;
    using R = ChatCompletionResponse;
    return record<R>("ChatCompletionResponse", field("id", &R::id).empty_when_missing(),
                     field("choices", &R::choices), field("usage", &R::usage));
}

// One piece of a call's function. A later name replaces the earlier one, while arguments are
// appended in order of arrival: {"a" and then :1} become {"a":1}. A piece need not be valid JSON
// by itself.
struct StreamToolCallFunction {
    std::optional<std::string> name;
    std::optional<std::string> arguments;
    bool operator==(const StreamToolCallFunction&) const = default;
};

constexpr auto json_record(std::type_identity<StreamToolCallFunction>) {
    using namespace pathlyra::json;
    using R = StreamToolCallFunction;
    return record<R>("StreamToolCallFunction", field("name", &R::name), field("arguments", &R::arguments));
}

struct StreamToolCall {
    // The key by which fragments are joined, and the order of the finished calls.
    std::uint32_t index = 0;
    // Taken from the first fragment of an index only; if that one has none, the call's id stays
    // empty.
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<StreamToolCallFunction> function;
    bool operator==(const StreamToolCall&) const = default;
};

constexpr auto json_record(std::type_identity<StreamToolCall>) {
    using namespace pathlyra::json;
    using R = StreamToolCall;
    // The index has no fallback, unlike a choice's: read as 0 when missing, fragments of separate
    // calls would run together into call 0.
    return record<R>("StreamToolCall", field("index", &R::index), field("id", &R::id),
                     field("type", &R::type), field("function", &R::function));
}

struct StreamDelta {
    std::optional<std::string> role;
    std::optional<std::string> content;
    std::optional<std::vector<StreamToolCall>> tool_calls;
    bool operator==(const StreamDelta&) const = default;
};

constexpr auto json_record(std::type_identity<StreamDelta>) {
    using namespace pathlyra::json;
    using R = StreamDelta;
    return record<R>("StreamDelta", field("role", &R::role), field("content", &R::content),
                     field("tool_calls", &R::tool_calls));
}

struct StreamChoice {
    std::uint32_t index = 0;
    StreamDelta delta;
    // Not consulted by the stream reader, which completes the calls once, when reading finishes.
    std::optional<std::string> finish_reason;
    bool operator==(const StreamChoice&) const = default;
};

constexpr auto json_record(std::type_identity<StreamChoice>) {
    using namespace pathlyra::json;
    using R = StreamChoice;
    return record<R>("StreamChoice", field("index", &R::index).empty_when_missing(),
                     field("delta", &R::delta), field("finish_reason", &R::finish_reason));
}

struct StreamChunkResponse {
    std::string id;
    std::vector<StreamChoice> choices;
    bool operator==(const StreamChunkResponse&) const = default;
};

constexpr auto json_record(std::type_identity<StreamChunkResponse>) {
    using namespace pathlyra::json;
    using R = StreamChunkResponse;
    // The choices must be there: with a fallback even {} would read as a chunk and count as an
    // answer. A present but empty list does count as one.
    return record<R>("StreamChunkResponse", field("id", &R::id).empty_when_missing(),
                     field("choices", &R::choices));
}

}  // namespace pathlyra::records
