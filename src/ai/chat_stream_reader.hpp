#pragma once
// The body of a streamed chat-completions answer, read piece by piece as it arrives: server-sent event
// lines whose data carry answer text and tool-call fragments, or a plain JSON answer sent in its place.
// Pure bytes in, answer out; the transport and its limits are the client's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_records.hpp"
#include "core/result.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kTokenExpiredPrefix = "TOKEN_EXPIRED: ";
inline constexpr std::string_view kStreamFailedPrefix = "API stream request failed (";
inline constexpr std::string_view kServiceErrorPrefix = "API stream request failed (service error): ";
inline constexpr std::string_view kEmptyAnswerText = "AI service returned an empty answer";
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

// The texts by which the service says that the key was refused or has expired.
bool names_rejected_key(std::string_view body);

struct StreamedAnswer {
    std::string content;
    std::vector<records::ToolCall> tool_calls;
    bool operator==(const StreamedAnswer&) const = default;
};

// One tool call while its fragments arrive.
struct PartialToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};

class ChatStreamReader {
  public:
    using ContentHandler = std::function<void(std::string_view piece)>;

    // A line (or an unfinished tail) longer than max_line_bytes ends the reading with an error.
    ChatStreamReader(std::size_t max_line_bytes, ContentHandler on_content);

    // The answer declared a content type other than an event stream: its body is one JSON answer.
    void expect_plain();
    // Takes the next piece of the body; false once the reading has ended ("[DONE]", an error reported by
    // the service, an overlong line), after which further pieces are ignored.
    bool feed(std::string_view piece);
    // The answer once the body has ended: its text and its tool calls in the order of their index, or the
    // error that ended it. An answer with neither text nor tool calls is an error.
    Result<StreamedAnswer> finish();

  private:
    enum class Mode { undecided, events, plain };

    void take_lines();
    void handle_line(std::string_view line);
    void handle_payload(std::string_view payload);
    void end_with(std::string text);
    Result<StreamedAnswer> finish_plain();

    std::size_t max_line_bytes_;
    ContentHandler on_content_;
    Mode mode_ = Mode::undecided;
    bool ended_ = false;
    std::optional<std::string> error_;
    std::string buffer_;       // bytes not yet taken as complete lines (or the whole plain body)
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    std::string content_;
    std::map<std::uint32_t, PartialToolCall> calls_;  // ordered by index
};

// The service's report of an error (a JSON object with a non-null "error" member) as the text the
// request fails with, or none when the text is no such report.
std::optional<std::string> service_error_text(std::string_view payload);

}  // namespace pathlyra::ai
