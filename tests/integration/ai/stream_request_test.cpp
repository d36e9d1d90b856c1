// The streamed request against a chat-completions service of the test's own: the wire format, the
// status texts and the limits that end a stream which does not end by itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/service/api_client.hpp"
#include "chat_service.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::ai {
namespace {

using namespace std::chrono_literals;
using testing::ChatService;
using testing::plain_reply;
using testing::ScriptedReply;
using testing::sse_chunk;

// Sends streamed requests to a scripted local chat service and checks the text pieces handed over,
// the final answer or error, and the time taken. A test first gives the service its reply, then
// calls stream(), which builds a fresh client from the service's address and the given limits and
// returns a Streamed to compare with the script. Pieces are collected while the request runs, so
// they remain visible when it ends in an error. The last test uses a socket that accepts nothing
// in place of the service.
struct Streamed {
    std::vector<std::string> pieces;
    // Starts as a failure, so a result that no request has filled can't pass for an answer.
    Kinded<StreamedAnswer> answer = fail(std::string("not sent"));
    std::chrono::steady_clock::duration took{};
};

// GoogleTest builds a new fixture for each test, so each one talks to its own service and the
// request counts below start from nothing.
class StreamRequest : public ::testing::Test {
  protected:
    Streamed stream(ClientLimits limits = {}, std::optional<std::vector<json::Json>> tools = std::nullopt) {
        AiSettings settings;
        settings.apiUrl = service.base_url();
        settings.apiKey = "sk-stream-key";
        Streamed streamed;
        auto client = create_api_client(settings, limits);
        // A client that can't be built is reported through the answer, since GoogleTest's ASSERT
        // macros need a function returning void. The pieces then stay empty and the time stays
        // zero.
        if (!client) {
            streamed.answer = fail(client.error());
            return streamed;
        }
        records::ChatMessage question;
        question.role = "user";
        question.content = "线路怎么样？";
        auto started = std::chrono::steady_clock::now();
        // The callback copies each view into a string, because a view doesn't keep its text alive
        // after the call.
        streamed.answer = client->chat_completion_stream(
            {question}, tools, [&](std::string_view piece) { streamed.pieces.emplace_back(piece); });
        streamed.took = std::chrono::steady_clock::now() - started;
        return streamed;
    }

    ChatService service;
};

// Sets the pieces alone and leaves status, label and timing at ScriptedReply's defaults; tests
// that need others build the reply themselves.
ScriptedReply events(std::vector<std::string> pieces) {
    return ScriptedReply{.pieces = std::move(pieces)};
}

// Every byte its own chunk on the wire: the reply arrives split at every position.
std::vector<std::string> bytes_of(const std::string& text) {
    // The split goes by bytes, not characters: a Chinese character takes three bytes in UTF-8 and
    // so arrives in three chunks, and a CRLF pair arrives in two.
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    return bytes;
}

TEST_F(StreamRequest, ReadsAReplySentOneByteAtATime) {
    // Tool call 1 arrives before tool call 0, and the arguments of call 0 come in two parts, {"h":
    // and 24}, which must join to {"h":24}. The result is ordered by index, not by arrival, and
    // the empty arguments of call 1 become {}. The comment line with CRLF endings adds nothing,
    // and the text after [DONE] must not appear.
    std::string reply =
        sse_chunk(R"({"role":"assistant","content":""})") + sse_chunk(R"({"content":"丢包率 0%，"})") +
        ": keep-alive\r\n\r\n" + sse_chunk(R"({"content":"延迟正常。"})") +
        sse_chunk(
            R"({"tool_calls":[{"index":1,"id":"b","function":{"name":"run_route_trace","arguments":""}}]})") +
        sse_chunk(
            R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"query_metrics","arguments":"{\"h\":"}}]})") +
        sse_chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"24}"}}]})") +
        sse_chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n" + sse_chunk(R"({"content":"after done"})");
    service.script(events(bytes_of(reply)));
    auto result = stream({}, std::vector{json::Json::parse(R"({"type":"function"})")});
    ASSERT_TRUE(result.answer) << result.answer.error().text;
    EXPECT_EQ(result.answer->content, "丢包率 0%，延迟正常。");
    // Pieces follow the events, not the network chunks: three events with content give three
    // pieces, even the first, whose content is empty. The tool call events give none.
    EXPECT_EQ(result.pieces, (std::vector<std::string>{"", "丢包率 0%，", "延迟正常。"}));
    EXPECT_EQ(result.answer->tool_calls,
              (std::vector<records::ToolCall>{{"a", "function", {"query_metrics", R"({"h":24})"}},
                                              {"b", "function", {"run_route_trace", "{}"}}}));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer sk-stream-key");
    // The test sets only the address and the key, so this also pins the model, token limit and
    // temperature used when nothing else is chosen. The odd temperature is 0.7 held as a 32-bit
    // float and then written as a double.
    EXPECT_EQ(
        requests[0].body,
        R"({"max_tokens":4096,"messages":[{"content":"线路怎么样？","role":"user"}],"model":"Qwen3-235B-A22B",)"
        R"("stream":true,"temperature":0.699999988079071,"tools":[{"type":"function"}]})");
}

TEST_F(StreamRequest, UnsuccessfulStatusesAreNeverRepeated) {
    using enum ErrorKind;
    struct Case {
        int status;
        std::string body, text;
        ErrorKind kind;
    };
    // A 401 with an arbitrary body and a 400 whose body speaks of an expired token both count as a
    // refused key; the other statuses are service failures shown with their reason phrase. The 418
    // body repeats the key, which must come out as ***.
    const std::vector<Case> cases = {
        {401, "whatever", "TOKEN_EXPIRED: whatever", key_expired},
        {400, R"({"error":"token expired"})", R"(TOKEN_EXPIRED: {"error":"token expired"})", key_expired},
        {429, "slow down", "API stream request failed (429 Too Many Requests): slow down", service_failed},
        {503, "", "API stream request failed (503 Service Unavailable): ", service_failed},
        {502, "<html>bad</html>", "API stream request failed (502 Bad Gateway): <html>bad</html>",
         service_failed},
        {418, "sk-stream-key?", "API stream request failed (418 I'm a teapot): ***?", service_failed},
        // The body as it was read: its first 64 KiB.
        {404, std::string(70'000, 'x'),
         "API stream request failed (404 Not Found): " + std::string(65'536, 'x'), service_failed},
    };
    for (const auto& c : cases) {
        service.script(ScriptedReply{.status = c.status, .content_type = "text/plain", .pieces = {c.body}});
        auto result = stream();
        ASSERT_FALSE(result.answer) << c.status;
        EXPECT_EQ(result.answer.error().text, c.text);
        EXPECT_EQ(result.answer.error().kind, c.kind) << c.text;
    }
    // Seven cases must leave seven requests. A retry, tempting for 429 or 503, would raise the
    // count.
    EXPECT_EQ(service.requests().size(), cases.size());
}

TEST_F(StreamRequest, BodyAloneTellsAStreamFromAPlainReplyWhateverItsLabel) {
    const std::string events = sse_chunk(R"({"content":"流式"})") + "data: [DONE]\n\n";
    const std::string plain = plain_reply(R"({"role":"assistant","content":"整段回答"})");
    struct Case {
        std::optional<std::string> type;
        std::vector<std::string> pieces;
        std::string content;
    };
    // The labels contradict the bodies on purpose, or are absent. Two cases cut the body after ten
    // bytes, so the choice must also hold when the first piece is incomplete, and one puts a blank
    // line before the JSON.
    const std::vector<Case> cases = {
        {"text/plain; charset=utf-8", {events}, "流式"},
        {"application/json", {events.substr(0, 10), events.substr(10)}, "流式"},
        {std::nullopt, {events}, "流式"},
        {"application/json; charset=utf-8", {plain.substr(0, 10), plain.substr(10)}, "整段回答"},
        {"text/plain; charset=utf-8", {plain}, "整段回答"},
        {"text/event-stream", {"\r\n" + plain}, "整段回答"},
        {std::nullopt, {plain}, "整段回答"},
    };
    for (const auto& c : cases) {
        service.script(ScriptedReply{.content_type = c.type, .pieces = c.pieces});
        auto result = stream();
        ASSERT_TRUE(result.answer) << c.type.value_or("no type") << ": " << result.answer.error().text;
        EXPECT_EQ(result.answer->content, c.content) << c.type.value_or("no type");
        // A plain reply also goes through the callback, as one piece, so a caller that shows only
        // the pieces still gets the whole text.
        EXPECT_EQ(result.pieces, std::vector<std::string>{c.content}) << c.type.value_or("no type");
    }
}

// A stream that answers with its end alone, or with chunks that carry no text, is an empty answer.
TEST_F(StreamRequest, AWellFormedAnswerWithoutTextIsAnEmptyAnswer) {
    const std::vector<std::vector<std::string>> replies = {
        {"data: [DONE]\n\n"},
        {sse_chunk(R"({"role":"assistant"})"), sse_chunk("{}", R"("stop")")},
        {plain_reply(R"({"role":"assistant","content":null})")},
    };
    for (const auto& pieces : replies) {
        service.script(events(pieces));
        auto result = stream();
        ASSERT_TRUE(result.answer) << pieces.front() << ": " << result.answer.error().text;
        // Comparing with a default StreamedAnswer rules out stray tool calls as well as text. A
        // lone [DONE] thus succeeds, whereas a body with nothing in it is an error in the next
        // test.
        EXPECT_EQ(*result.answer, StreamedAnswer{}) << pieces.front();
    }
}

TEST_F(StreamRequest, ServiceErrorInASuccessfulAnswerEndsTheRequest) {
    const std::string refused =
        R"({"error":{"message":"Incorrect API key provided: sk-stream-key","type":"invalid_request_error",)"
        R"("code":"invalid_api_key"}})";
    // Same report with the key masked: a refused key is told with the service's own JSON, so the
    // masking has to reach inside it.
    const std::string refused_shown =
        R"({"error":{"message":"Incorrect API key provided: ***","type":"invalid_request_error",)"
        R"("code":"invalid_api_key"}})";
    using enum ErrorKind;
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string text;
        std::vector<std::string> pieces;
        // Empty for replies that aren't a service's error report, such as web pages, stray text or
        // nothing at all.
        std::optional<ErrorKind> kind;
    };
    // Text that came before an error stays delivered, and text after it is dropped: 开始 is kept,
    // "never" is not. The case "another error in the stream" ends with a single newline, without
    // the blank line that closes an event, and must still be reported. A text/html label is enough
    // to call the reply a web page, even if its body holds no markup.
    const std::vector<Case> cases = {
        {"words of a refused key in the stream",
         events({sse_chunk(R"({"content":"开始"})"),
                 "event: error\ndata: {\"error\":{\"message\":\"Invalid token\",\"code\":401}}\n\n",
                 sse_chunk(R"({"content":"never"})")}),
         R"(TOKEN_EXPIRED: {"error":{"message":"Invalid token","code":401}})",
         {"开始"},
         key_expired},
        {"code of a refused key in a stream labelled text/plain",
         {.content_type = "text/plain; charset=utf-8",
          .pieces = {sse_chunk(R"({"content":"开始"})"), "data: " + refused + "\n\n"}},
         "TOKEN_EXPIRED: " + refused_shown,
         {"开始"},
         key_expired},
        {"code of a refused key as the whole body",
         {.content_type = "application/json", .pieces = {refused}},
         "TOKEN_EXPIRED: " + refused_shown,
         {},
         key_expired},
        {"another error in the stream",
         events({R"(data: {"error":{"message":"bad key sk-stream-key"}})"
                 "\n"}),
         "AI 服务报告了错误（服务回复：bad key ***），请稍后重试或检查 AI 设置",
         {},
         service_failed},
        {"another error as the whole body",
         {.content_type = "application/json", .pieces = {R"({"error":{"message":"model not found"}})"}},
         "AI 服务报告了错误（服务回复：model not found），请稍后重试或检查 AI 设置",
         {},
         service_failed},
        {"nothing at all", events({}), std::string(kNothingReturnedText), {}, std::nullopt},
        {"a portal page labelled as a page",
         {.content_type = "text/html; charset=utf-8",
          .pieces = {"\r\n<!DOCTYPE html><html><body><form action=\"/login\">", std::string(100'000, ' '),
                     "</form></body></html>"}},
         std::string(kWebPageReturnedText),
         {},
         std::nullopt},
        {"a page labelled as a stream",
         events({"<html><body>Access denied</body></html>"}),
         std::string(kWebPageReturnedText),
         {},
         std::nullopt},
        {"a page by its label alone",
         {.content_type = "text/html", .pieces = {"请先认证\n"}},
         std::string(kWebPageReturnedText),
         {},
         std::nullopt},
        {"text that is no stream",
         {.content_type = "text/plain", .pieces = {"Service temporarily down\n"}},
         std::string(kNotAStreamText),
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        service.script(c.reply);
        auto result = stream();
        ASSERT_FALSE(result.answer) << c.name;
        EXPECT_EQ(result.answer.error().text, c.text) << c.name;
        EXPECT_EQ(result.answer.error().kind, c.kind) << c.name;
        EXPECT_EQ(result.pieces, c.pieces) << c.name;
    }
}

TEST_F(StreamRequest, HugeServiceErrorIsCutAndNeverShowsTheKey) {
    test_support::TempDir logs;
    // The log is opened before the requests, so that what the client writes about them can be
    // searched for the key afterwards.
    ASSERT_TRUE(log::open_log(logs.path()));
    // 20 MB of a report that carries the key at its start, sent in 1 MB pieces.
    auto huge_report = [](std::string_view code) {
        std::string report = R"({"error":{)" + std::string(code) + R"("message":"sk-stream-key )" +
                             std::string(std::size_t{20} << 20, 'x') + R"("}})";
        std::vector<std::string> pieces;
        // The JSON around the 20 × 1,048,576 filler characters pushes the report just past twenty
        // pieces, so the loop yields 21, the last holding only the tail. The key lies wholly in
        // the first.
        for (std::size_t at = 0; at < report.size(); at += std::size_t{1} << 20)
            pieces.push_back(report.substr(at, std::size_t{1} << 20));
        return pieces;
    };
    auto shown = [](std::string_view code) {
        // The mask goes in before the cut, so the 300 characters are counted with *** in place of
        // the key. The 300 filler characters guarantee that there is something to cut, and the
        // ellipsis comes on top.
        return (R"({"error":{)" + std::string(code) + R"("message":"*** )" + std::string(300, 'x'))
                   .substr(0, 300) +
               "…";
    };
    // The "*** " at the start uses four of the kServiceReportWords characters, which leaves that
    // many fewer for the filler.
    const std::string reported = "AI 服务报告了错误（服务回复：*** " +
                                 std::string(kServiceReportWords - 4, 'x') + "…），请稍后重试或检查 AI 设置";
    const std::string code = R"("code":"invalid_api_key",)";
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string text;
    };
    std::vector<Case> cases;
    auto in_stream = huge_report("");
    // No newline follows the report, so the error has to be recognised from a line of 20 MB that
    // is never ended.
    in_stream.front() = sse_chunk(R"({"content":"前"})") + "data: " + in_stream.front();
    cases.push_back({"in the stream", events(in_stream), reported});
    auto refused_in_stream = huge_report(code);
    refused_in_stream.front() = "data: " + refused_in_stream.front();
    cases.push_back(
        {"refused key in the stream", events(refused_in_stream), "TOKEN_EXPIRED: " + shown(code)});
    cases.push_back(
        {"as the whole body", {.content_type = "application/json", .pieces = huge_report("")}, reported});
    for (const auto& c : cases) {
        service.script(c.reply);
        auto result = stream();
        ASSERT_FALSE(result.answer) << c.name;
        EXPECT_EQ(result.answer.error().text, c.text) << c.name;
    }
    log::close_log();
    std::string logged = test_support::read_file(logs / std::string(log::kLogFileName));
    EXPECT_EQ(logged.find("sk-stream-key"), std::string::npos);
    // The bound is tiny beside the 20 MB reports, so a single one logged in full would break it.
    EXPECT_LT(logged.size(), 4000u) << "three short lines";
    EXPECT_NE(logged.find(reported), std::string::npos) << logged;
}

TEST_F(StreamRequest, SteadyAnswerOutlastsTheIdleLimit) {
    ClientLimits limits;
    // Each gap is far below the idle limit, however slow the machine; all of them together exceed it.
    limits.stream_idle = 2s;
    std::vector<std::string> pieces;
    for (int i = 0; i < 60; ++i) pieces.push_back(sse_chunk(R"({"content":"."})"));
    service.script(ScriptedReply{.pieces = pieces, .gap = 50ms});
    auto result = stream(limits);
    ASSERT_TRUE(result.answer) << result.answer.error().text;
    EXPECT_EQ(result.answer->content, std::string(60, '.'));
    // Sixty pieces have 59 gaps of 50 ms, about 2,950 ms in all. Passing 2,900 ms shows that the
    // stream really outlived the 2 s limit, which must therefore start afresh as data arrives.
    EXPECT_GT(result.took, 2900ms);
}

TEST_F(StreamRequest, SilenceEndsTheRequestAtTheIdleLimit) {
    ClientLimits limits;
    limits.stream_idle = 300ms;
    // Silent after the first piece, or before the head.
    service.script(
        ScriptedReply{.pieces = {sse_chunk(R"({"content":"a"})")}, .then = [this] { service.wait(60s); }});
    auto after_head = stream(limits);
    ASSERT_FALSE(after_head.answer);
    // The head had arrived, so the failure is one of the body. In the second half no head comes,
    // and the same limit ends the request with the text for a failed sending, which names the URL.
    EXPECT_EQ(after_head.answer.error().text, "request or response body error");
    EXPECT_EQ(after_head.pieces, std::vector<std::string>{"a"});
    // Well before the 60 s the service stays silent.
    EXPECT_LT(after_head.took, 30s);

    service.script(ScriptedReply{.head_delay = 60s});
    auto before_head = stream(limits);
    ASSERT_FALSE(before_head.answer);
    EXPECT_EQ(before_head.answer.error().text,
              "error sending request for url (" + service.base_url() + "/chat/completions)");
    EXPECT_LT(before_head.took, 30s);
}

TEST_F(StreamRequest, EndlessCommentsMeetTheCeiling) {
    ClientLimits limits;
    // A comment every 50 ms keeps the idle limit of 1 s from running out, so only the ceiling on
    // the whole request can end it.
    limits.stream_idle = 1s;
    limits.stream_ceiling = 1500ms;
    // The comments would go on for 60 s.
    service.script(ScriptedReply{.pieces = std::vector<std::string>(1200, ": ping\n\n"), .gap = 50ms});
    auto result = stream(limits);
    ASSERT_FALSE(result.answer);
    EXPECT_EQ(result.answer.error().text, "request or response body error");
    EXPECT_LT(result.took, 30s);
}

TEST_F(StreamRequest, OverlongLineAndOversizedAnswerEndWithTheirTexts) {
    ClientLimits limits;
    limits.stream_line_bytes = 1000;
    limits.stream_answer_bytes = 5000;
    // No piece holds a newline, so the 100-byte pieces grow into one line. The eleventh takes it
    // to 1,100 bytes, past the line limit and still well below the 5,000 allowed for the answer.
    service.script(
        ScriptedReply{.pieces = std::vector<std::string>(100, "data: " + std::string(94, 'x')), .gap = 1ms});
    EXPECT_EQ(stream(limits).answer.error(),
              Error(ErrorKind::service_failed, "API stream request failed (line longer than 1000 bytes)"));

    // Every event now has short lines of its own, so only the total can pass a limit. Events read
    // before that point have already been handed over.
    service.script(
        ScriptedReply{.pieces = std::vector<std::string>(100, sse_chunk(R"({"content":"0123456789"})"))});
    auto too_large = stream(limits);
    EXPECT_EQ(too_large.answer.error(),
              Error(ErrorKind::service_failed, "API stream request failed (answer larger than 5000 bytes)"));
    EXPECT_FALSE(too_large.pieces.empty());

    // An error answer is not refused for its size: it is shown as it was read.
    service.script(
        ScriptedReply{.status = 500, .content_type = "text/plain", .pieces = {std::string(9000, 'e')}});
    // The 9,000 bytes are also a single line, so neither the line limit nor the answer limit
    // applies to the body of an error status.
    EXPECT_EQ(stream(limits).answer.error().text,
              "API stream request failed (500 Internal Server Error): " + std::string(9000, 'e'));
}

TEST_F(StreamRequest, BodyThatBreaksOffFailsAndErrorBodyThatBreaksOffIsEmpty) {
    service.script(ScriptedReply{.pieces = {sse_chunk(R"({"content":"半"})")}, .cut = true});
    auto cut = stream();
    ASSERT_FALSE(cut.answer);
    EXPECT_EQ(cut.answer.error().text, "request or response body error");
    EXPECT_EQ(cut.pieces, std::vector<std::string>{"半"});

    // An error body that breaks off is dropped whole: "gone" was sent but isn't shown, while the
    // status, already known from the head, still is.
    service.script(
        ScriptedReply{.status = 404, .content_type = "text/plain", .pieces = {"gone"}, .cut = true});
    EXPECT_EQ(stream().answer.error().text, "API stream request failed (404 Not Found): ");
}

// A listening socket whose accept queue is full: a new connection gets no answer to its first packet.
class FullListener {
  public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one;
        // getsockname then reads it back for the connections below and for the URL.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Nothing here calls accept, so finished connections stay in the queue. On Linux a backlog
        // of 0 still admits one, hence several fillers. They are non-blocking because a connect to
        // a full queue would otherwise hang right here.
        for (int i = 0; i < 4; ++i) {
            int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(client);
        }
        // Non-blocking connects return before their handshakes are done; the pause gives the queue
        // time to fill.
        std::this_thread::sleep_for(50ms);
    }
    ~FullListener() {
        // The fillers are held until the object goes, so it has to outlive the request under test.
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    int port = 0;

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
};

TEST(StreamConnect, ConnectLimitEndsAnUnansweredConnection) {
    FullListener listener;
    AiSettings settings;
    settings.apiUrl = "http://127.0.0.1:" + std::to_string(listener.port) + "/v1";
    settings.apiKey = "k";
    ClientLimits limits;
    limits.stream_connect = 300ms;
    auto client = create_api_client(settings, limits);
    ASSERT_TRUE(client);
    auto started = std::chrono::steady_clock::now();
    // The message list can be empty, since the connection is never made and no request is sent.
    // The error text is the same as for a service that stays silent before its head.
    auto answer = client->chat_completion_stream({}, std::nullopt, [](std::string_view) {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text,
              "error sending request for url (" + settings.apiUrl + "/chat/completions)");
    // Unlimited, the connection would wait out the system's retries, over a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace pathlyra::ai
