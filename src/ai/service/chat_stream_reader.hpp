#pragma once
// The body of a streamed chat-completions answer, read piece by piece as it arrives: server-sent event
// lines whose data carry answer text and tool-call fragments, or a plain JSON answer sent in its place.
// Gateways label either form as they please, so the body alone tells them apart. Pure bytes in, answer
// out; the transport and its time limits are the client's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/service/chat_records.hpp"
#include "core/error.hpp"
#include "core/result.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kTokenExpiredPrefix = "TOKEN_EXPIRED: ";
inline constexpr std::string_view kStreamFailedPrefix = "API stream request failed (";
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";
// The service's own report of an error in a successful answer, with its short words when it gave any;
// the report itself is never shown.
inline constexpr std::string_view kServiceReportText = "AI 服务报告了错误，请稍后重试或检查 AI 设置";
inline constexpr std::string_view kServiceReportWordsText =
    "AI 服务报告了错误（服务回复：{}），请稍后重试或检查 AI 设置";
inline constexpr std::size_t kServiceReportWords = 80;  // characters of the service's words shown
// A successful answer that brought no answer, named by what came in its place: nothing, an event stream
// none of whose events read, a web page, something that is no event stream.
inline constexpr std::string_view kNothingReturnedText = "AI 服务没有返回任何内容，请稍后重试";
inline constexpr std::string_view kNoAnswerEventsText =
    "AI 服务的回复中没有可识别的回答数据，请稍后重试；如仍不行请检查 API 地址是否指向兼容的 AI 服务";
inline constexpr std::string_view kWebPageReturnedText =
    "AI 服务地址返回的是一个网页而不是 AI 的回答（可能被上网认证页或代理拦截），请检查网络连接和 API 地址";
inline constexpr std::string_view kNotAStreamText =
    "AI 服务返回的内容不是流式回答，无法识别，请检查 API 地址是否指向兼容的 AI 服务";

// The texts by which the service says that the key was refused or has expired.
bool names_rejected_key(std::string_view body);

// A body that is the service's report of an error (a JSON object with a non-null "error" member) as the
// error it stands for: a refused key as key_expired, any other report as service_failed with the
// service's short words in Chinese. None for any other body. `key` is masked.
std::optional<Error> service_report_error(std::string_view body, std::string_view key);

// The text of an answer that grew past `max_bytes`.
std::string answer_too_large_text(std::size_t max_bytes);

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

struct StreamReadLimits {
    // A line (or an unfinished tail) longer than this ends the reading with an error.
    std::size_t line_bytes = std::size_t{1} << 20;
    // A plain answer sent in place of the stream is read whole, up to this much.
    std::size_t plain_bytes = std::size_t{1} << 20;
};

class ChatStreamReader {
  public:
    using ContentHandler = std::function<void(std::string_view piece)>;

    // `key` is masked wherever the service's own error report is shown.
    ChatStreamReader(StreamReadLimits limits, ContentHandler on_content, std::string key = {});

    // The answer's declared content type: a web page's tells what came back when no answer did.
    void note_content_type(std::string_view content_type);

    // Takes the next piece of the body; false once the reading has ended ("[DONE]", an error reported by
    // the service, a web page, an overlong line or plain answer), after which further pieces are ignored.
    bool feed(std::string_view piece);
    // The answer once the body has ended: its text and its tool calls in the order of their index, or the
    // error that ended it. An answer whose text is empty is one when a chunk of it read, or its end marker
    // came, and so is a plain answer that reads; a body without either is an error that names what came
    // instead (nothing, a web page, something that is no stream, events none of which read). The
    // service's report of a refused key fails as key_expired, any other report, an overlong line or
    // answer as service_failed.
    Kinded<StreamedAnswer> finish();

  private:
    enum class Mode { undecided, events, plain, web_page };

    void take_lines();
    void handle_line(std::string_view line);
    void handle_payload(std::string_view payload);
    void end_with(Error error);
    // A line or plain answer past its limit: the service's error report when its beginning is one, else
    // `too_long`, a failure of the service.
    void end_overlong(std::string_view beginning, std::string too_long);
    void end_overlong_line(std::string_view line);
    Kinded<StreamedAnswer> finish_plain();
    // Why an answer without text or calls is none.
    std::string_view no_answer_text() const;

    StreamReadLimits limits_;
    ContentHandler on_content_;
    std::string key_;
    Mode mode_ = Mode::undecided;
    bool ended_ = false;
    bool labelled_web_page_ = false;
    bool saw_data_ = false;     // a data line arrived
    bool saw_foreign_ = false;  // a line of no event stream arrived
    bool answered_ = false;     // a chunk read, or the end marker came
    std::optional<Error> error_;
    std::string buffer_;       // bytes not yet taken as complete lines (or the whole plain body)
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    std::string content_;
    std::map<std::uint32_t, PartialToolCall> calls_;  // ordered by index
};

}  // namespace pathlyra::ai
