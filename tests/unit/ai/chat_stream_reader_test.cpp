/*
 * Checks how ChatStreamReader turns a chat reply, arriving in pieces of arbitrary size, into text
 * pieces, tool calls or an error. Helpers build event lines and plain answers as raw JSON text,
 * run them through a fresh reader and collect what the callback received, what feed() returned and
 * what finish() gave. Calls go in a fixed order: construct, optionally note_content_type(), feed()
 * for the body, then finish() for the outcome. A false from feed() means the reading is over, and
 * several tests keep feeding to show that later bytes change nothing. Error texts are compared
 * exactly, so rewording a message breaks cases here.
 */
#include "ai/service/chat_stream_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pathlyra::ai {
namespace {

using records::ToolCall;

// What one reading gave: the pieces handed over, in order, and the outcome.
struct Reading {
    // An entry may be empty: a delta whose content is "" still counts as a piece, while one
    // without content adds none.
    std::vector<std::string> pieces;
    Kinded<StreamedAnswer> answer;
    std::vector<bool> fed;  // what feed() answered, piece by piece
};

// The same characters are written out inside several reports below, where the expected text has
// *** in their place. Change the value here and those reports must change with it.
constexpr std::string_view kKey = "sk-unit-key";

// Keeps feeding after feed() has returned false, so fed has one entry for each element of body and
// a test can see that the reader refuses what comes after the end.
Reading read_pieces(const std::vector<std::string>& body, StreamReadLimits limits = {}) {
    // The answer starts as a failure with a text of its own, which finish() replaces.
    Reading reading{{}, fail(std::string("not finished")), {}};
    // The callback gets a string_view, so each piece is copied into a string of its own rather
    // than kept as a view into the reader's data.
    ChatStreamReader reader(
        limits, [&](std::string_view piece) { reading.pieces.emplace_back(piece); }, std::string(kKey));
    for (const auto& piece : body) reading.fed.push_back(reader.feed(piece));
    reading.answer = reader.finish();
    return reading;
}

// Hands the body over in a single feed(), so many lines, or an answer and its end, can lie in one
// piece.
Reading read_whole(const std::string& body) {
    return read_pieces({body});
}

// Both arguments are pasted in as raw JSON. A finish reason that is a string must therefore bring
// its own quotes, as in R"("stop")", while the default is the bare word null. The two line feeds
// end the data line and add the blank line that closes an event.
std::string chunk(const std::string& delta, const std::string& finish = "null") {
    return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" + delta +
           R"(,"finish_reason":)" + finish + "}]}\n\n";
}

// The content is inserted without escaping, so a quote or backslash in it would break the JSON.
std::string plain_answer_of(const std::string& content) {
    return R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":")" + content +
           R"("}}]})";
}

// The type is always "function", also for calls whose fragments never name a type; the reader is
// expected to fill it in.
ToolCall call(std::string id, std::string name, std::string arguments) {
    return ToolCall{std::move(id), "function", {std::move(name), std::move(arguments)}};
}

// A reply that uses most of what the stream may carry: a role, Chinese text, comments, CRLF endings,
// other event fields, and two tool calls whose fragments arrive out of order and interleaved.
const std::string kRichReply =
    ": keep-alive\r\n" + chunk(R"({"role":"assistant","content":""})") + "event: message\r\nid: 7\r\n" +
    chunk(R"({"content":"线路"})") + chunk(R"({"content":"正常。"})") +
    chunk(
        R"({"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"run_latency_test","arguments":""}}]})") +
    chunk(
        R"({"tool_calls":[{"index":0,"id":"call_a","function":{"name":"query_metrics","arguments":"{\"from\":"}}]})") +
    chunk(
        R"({"tool_calls":[{"index":0,"function":{"arguments":"1}"}},{"index":1,"function":{"arguments":"  "}}]})") +
    chunk("{}", R"("tool_calls")") + "data: [DONE]\r\n\r\n";

// The fragments for index 1 come first, yet call_a at index 0 must be listed first. Its arguments
// join from {"from": and 1} into {"from":1}. Those of call_b are "" and two blanks, and arguments
// that stay blank come out as {}, so a call always carries a JSON object here. The leading ""
// among the pieces comes from the role chunk.
TEST(ChatStreamReader, ReadsTextPiecesAndToolCallsInIndexOrder) {
    auto reading = read_whole(kRichReply);
    ASSERT_TRUE(reading.answer) << reading.answer.error().text;
    EXPECT_EQ(reading.pieces, (std::vector<std::string>{"", "线路", "正常。"}));
    EXPECT_EQ(reading.answer->content, "线路正常。");
    EXPECT_EQ(reading.answer->tool_calls,
              (std::vector<ToolCall>{call("call_a", "query_metrics", R"({"from":1})"),
                                     call("call_b", "run_latency_test", "{}")}));
}

// The network may cut the body anywhere: inside a three-byte Chinese character, between CR and LF,
// or within "data: ". Neither the answer nor the division into pieces may depend on the cut.
TEST(ChatStreamReader, SplitAtEveryBytePositionReadsTheSame) {
    auto whole = read_whole(kRichReply);
    ASSERT_TRUE(whole.answer);
    // The bounds are inclusive, so an empty first piece and an empty second piece are tried as
    // well.
    for (std::size_t at = 0; at <= kRichReply.size(); ++at) {
        auto split = read_pieces({kRichReply.substr(0, at), kRichReply.substr(at)});
        ASSERT_TRUE(split.answer) << "split at " << at << ": " << split.answer.error().text;
        EXPECT_EQ(*split.answer, *whole.answer) << "split at " << at;
        EXPECT_EQ(split.pieces, whole.pieces) << "split at " << at;
    }
    // One byte per feed() makes every line and character span several calls, which a single cut
    // does not.
    std::vector<std::string> bytes;
    for (char c : kRichReply) bytes.emplace_back(1, c);
    auto byte_by_byte = read_pieces(bytes);
    ASSERT_TRUE(byte_by_byte.answer);
    EXPECT_EQ(*byte_by_byte.answer, *whole.answer);
    EXPECT_EQ(byte_by_byte.pieces, whole.pieces);
}

// A line that is passed over costs only its own text; the reading goes on and still succeeds. The
// readable chunk placed after most of the odd lines proves that.
TEST(ChatStreamReader, LinesThatAreNotDataOrCannotBeReadAreSkipped) {
    // The name only labels a failing case; content is the whole text expected from the body, so
    // "lost" must not appear in it and "read " must.
    struct Case {
        std::string name, body, content;
    };
    // The limits of tolerance are narrow. A missing index is accepted but 0.0 is not, and "data:"
    // without its blank is not taken as data. A last line that never got its line feed is dropped
    // without an error. With two blanks before [DONE] the stream still ends, since the chunk
    // behind it is not read.
    const std::vector<Case> cases = {
        {"no blank after data:",
         R"(data:{"id":"x","choices":[{"index":0,"delta":{"content":"lost"}}]})"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "kept"},
        // Gateways leave out the identifiers the reading never uses.
        {"chunk without id",
         R"(data: {"choices":[{"index":0,"delta":{"content":"read "}}]})"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "read kept"},
        {"choice without index",
         R"(data: {"id":"x","choices":[{"delta":{"content":"read "}}]})"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "read kept"},
        {"choice without delta",
         R"(data: {"id":"x","choices":[{"index":0,"content":"lost"}]})"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "kept"},
        {"fraction as index",
         R"(data: {"id":"x","choices":[{"index":0.0,"delta":{"content":"lost"}}]})"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "kept"},
        {"key given twice",
         R"(data: {"id":"x","id":"y","choices":[{"index":0,"delta":{"content":"lost"}}]})"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "kept"},
        {"text after the object",
         R"(data: {"id":"x","choices":[]} x)"
         "\n" +
             chunk(R"({"content":"kept"})"),
         "kept"},
        {"empty choices", "data: {\"id\":\"x\",\"choices\":[]}\n" + chunk(R"({"content":"kept"})"), "kept"},
        {"only the first choice counts",
         R"(data: {"id":"x","choices":[{"index":0,"delta":{"content":"a"}},{"index":1,"delta":{"content":"b"}}]})"
         "\n",
         "a"},
        {"an error member that is null",
         R"(data: {"id":"x","error":null,"choices":[{"index":0,"delta":{"content":"a"}}]})"
         "\n",
         "a"},
        {"last line without a line feed",
         chunk(R"({"content":"kept"})") +
             R"(data: {"id":"x","choices":[{"index":0,"delta":{"content":"lost"}}]})",
         "kept"},
        {"two blanks before [DONE]",
         chunk(R"({"content":"kept"})") + "data:  [DONE]\n" + chunk(R"({"content":"lost"})"), "kept"},
    };
    for (const auto& c : cases) {
        auto reading = read_whole(c.body);
        ASSERT_TRUE(reading.answer) << c.name << ": " << reading.answer.error().text;
        EXPECT_EQ(reading.answer->content, c.content) << c.name;
    }
}

// All three events lie in one feed(), so the reader has to stop in the middle of a piece: "b" is
// ignored though it was already passed in. Ending this way is no failure, and finish() still
// returns the text gathered before the marker.
TEST(ChatStreamReader, DoneEndsTheReadingAtOnce) {
    ChatStreamReader reader({}, [](std::string_view) {});
    EXPECT_FALSE(reader.feed(chunk(R"({"content":"a"})") + "data: [DONE]\n" + chunk(R"({"content":"b"})")));
    EXPECT_FALSE(reader.feed(chunk(R"({"content":"c"})")));
    auto answer = reader.finish();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content, "a");
}

// Chunks may also come as arrays, with values in a fixed order instead of under keys. Here "c" is
// the id, then the list of choices; a choice is index, delta, finish reason; the delta is role,
// content, tool calls; a tool call is index, id, type and the function's name and arguments. The
// null type still gives "function".
TEST(ChatStreamReader, PositionalChunksAreRead) {
    auto reading = read_whole(R"(data: ["c",[[0,[null,"甲",[[0,"t",null,["f","{}"]]]],null]]])"
                              "\n");
    ASSERT_TRUE(reading.answer) << reading.answer.error().text;
    EXPECT_EQ(reading.answer->content, "甲");
    EXPECT_EQ(reading.answer->tool_calls, std::vector<ToolCall>{call("t", "f", "{}")});
}

// Fragments with the same index build one call by different rules per field: the id stays at
// "first", the name changes from "old" to "new", and the arguments are appended, {"a" plus :1}
// giving {"a":1}. Index 7 brings only an empty name and still yields a call. Index 4294967295 is
// the largest 32-bit unsigned value; gaps between indexes add no calls, so three come out.
TEST(ChatStreamReader, ToolCallFragmentsMergeByIndex) {
    std::string body =
        chunk(R"({"tool_calls":[{"index":0,"id":"first","function":{"name":"old","arguments":"{\"a\""}}]})") +
        chunk(R"({"tool_calls":[{"index":0,"id":"second","function":{"name":"new","arguments":":1}"}}]})") +
        chunk(R"({"tool_calls":[{"index":0,"type":"function"}]})") +
        chunk(R"({"tool_calls":[{"index":7,"function":{"name":""}}]})") +
        chunk(R"({"tool_calls":[{"index":4294967295,"id":"last","function":{"name":"x"}}]})");
    // Whatever finish reasons follow, and however often, each call comes out once.
    for (std::string ending : {std::string(), chunk("{}", R"("stop")"),
                               chunk("{}", R"("tool_calls")") + chunk("{}", R"("tool_calls")")}) {
        auto reading = read_whole(body + ending);
        ASSERT_TRUE(reading.answer) << reading.answer.error().text;
        EXPECT_EQ(reading.answer->tool_calls,
                  (std::vector<ToolCall>{call("first", "new", R"({"a":1})"), call("", "", "{}"),
                                         call("last", "x", "{}")}))
            << ending;
        // Chunks that carry only tool calls or a finish reason must not hand over even an empty
        // piece.
        EXPECT_TRUE(reading.pieces.empty());
    }
}

// There are two outcomes. A report that points to a refused key, by its words, code, status or
// type, gives "TOKEN_EXPIRED: " followed by the report itself, without the blank that ends its
// line in the second case. Any other report gives the sentence for the user with the service's
// message inside. Codes 429 and 403 belong to the second group, and there the key is replaced by
// ***.
TEST(ChatStreamReader, ServiceErrorInsideTheStreamEndsTheReading) {
    struct Case {
        std::string error_line, text;
    };
    // The code may be a number or a string and may stand inside the error member or beside it; 401
    // counts in each of these places.
    const std::vector<Case> cases = {
        {R"(data: {"error":{"message":"upstream overloaded","type":"server_error"}})",
         "AI 服务报告了错误（服务回复：upstream overloaded），请稍后重试或检查 AI 设置"},
        {R"(data: {"error":{"message":"token expired","code":401}} )",
         R"(TOKEN_EXPIRED: {"error":{"message":"token expired","code":401}})"},
        {R"(data: {"id":"x","choices":[],"error":"Invalid token"})",
         R"(TOKEN_EXPIRED: {"id":"x","choices":[],"error":"Invalid token"})"},
        // Gateways name a refused key by its code or status rather than by its words.
        {R"(data: {"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})",
         R"(TOKEN_EXPIRED: {"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})"},
        {R"(data: {"error":{"message":"Unauthorized","status":401}})",
         R"(TOKEN_EXPIRED: {"error":{"message":"Unauthorized","status":401}})"},
        {R"(data: {"error":"no access","code":"401"})",
         R"(TOKEN_EXPIRED: {"error":"no access","code":"401"})"},
        {R"(data: {"error":{"type":"authentication_error","message":"x"}})",
         R"(TOKEN_EXPIRED: {"error":{"type":"authentication_error","message":"x"}})"},
        {R"(data: {"error":{"message":"slow down","code":"rate_limit_exceeded","status":429}})",
         "AI 服务报告了错误（服务回复：slow down），请稍后重试或检查 AI 设置"},
        {R"(data: {"error":{"message":"key sk-unit-key is not allowed","code":403}})",
         "AI 服务报告了错误（服务回复：key *** is not allowed），请稍后重试或检查 AI 设置"},
    };
    for (const auto& c : cases) {
        // The error shares its piece with a later chunk, so the expected values show that "后" is
        // never handed over and that feed() answers true, then false.
        auto reading =
            read_pieces({chunk(R"({"content":"前"})"), c.error_line + "\n" + chunk(R"({"content":"后"})")});
        ASSERT_FALSE(reading.answer) << c.error_line;
        EXPECT_EQ(reading.answer.error().text, c.text);
        EXPECT_EQ(reading.pieces, std::vector<std::string>{"前"}) << "what was handed over stays handed over";
        EXPECT_EQ(reading.fed, (std::vector<bool>{true, false}));
    }
}

// A report is shown by the service's own short words, on one line, never as the report itself.
TEST(ChatStreamReader, ServiceReportIsShownByItsWords) {
    // Longer than the permitted excerpt only while kServiceReportWords is below 200; raise the
    // constant beyond that and this case no longer tests a cut.
    const std::string long_words(200, 'w');
    struct Case {
        std::string report, text;
    };
    // The words come from message or msg, from a message beside the error member, or from the
    // error itself when it is a string. A blank message falls back to the code, so "  " with
    // model_not_found shows the code. Line feed and tab together become one blank, as do the NUL
    // and the blank after it. If no words can be found, the sentence leaves out the bracketed
    // part.
    const std::vector<Case> cases = {
        {R"({"error":"quota used up"})",
         "AI 服务报告了错误（服务回复：quota used up），请稍后重试或检查 AI 设置"},
        {R"({"error":{"msg":"模型不存在"}})",
         "AI 服务报告了错误（服务回复：模型不存在），请稍后重试或检查 AI 设置"},
        {R"({"error":true,"message":"busy"})",
         "AI 服务报告了错误（服务回复：busy），请稍后重试或检查 AI 设置"},
        {R"({"error":{"code":"model_not_found","message":"  "}})",
         "AI 服务报告了错误（服务回复：model_not_found），请稍后重试或检查 AI 设置"},
        {R"({"error":{"code":500}})", "AI 服务报告了错误（服务回复：500），请稍后重试或检查 AI 设置"},
        {R"({"error":{"message":"line one\n\tline two\u0000 sk-unit-key"}})",
         "AI 服务报告了错误（服务回复：line one line two ***），请稍后重试或检查 AI 设置"},
        {R"({"error":{"message":")" + long_words + R"("}})", "AI 服务报告了错误（服务回复：" +
                                                                 long_words.substr(0, kServiceReportWords) +
                                                                 "…），请稍后重试或检查 AI 设置"},
        {R"({"error":{}})", "AI 服务报告了错误，请稍后重试或检查 AI 设置"},
        {R"({"error":[1,2]})", "AI 服务报告了错误，请稍后重试或检查 AI 设置"},
    };
    // The same report must give the same error by three routes: as an event line, as the whole
    // body, and through service_report_error() called directly. The comparison covers the kind as
    // well as the text.
    for (const auto& c : cases) {
        auto in_stream = read_whole("data: " + c.report + "\n");
        ASSERT_FALSE(in_stream.answer) << c.report;
        EXPECT_EQ(in_stream.answer.error(), Error(ErrorKind::service_failed, c.text)) << c.report;
        auto whole_body = read_whole(c.report);
        ASSERT_FALSE(whole_body.answer) << c.report;
        EXPECT_EQ(whole_body.answer.error(), Error(ErrorKind::service_failed, c.text)) << c.report;
        EXPECT_EQ(service_report_error(c.report, kKey), Error(ErrorKind::service_failed, c.text)) << c.report;
    }
    // No error member, a null one, or text that is not JSON means there is no report, which is
    // told apart from a report without words.
    EXPECT_EQ(service_report_error(R"({"id":"c","choices":[]})", kKey), std::nullopt);
    EXPECT_EQ(service_report_error(R"({"error":null})", kKey), std::nullopt);
    EXPECT_EQ(service_report_error("not json", kKey), std::nullopt);
}

// Some services answer a stream request with one ordinary JSON object. Its content is handed over
// as a single piece, so a caller that shows only the pieces still gets the text.
TEST(ChatStreamReader, PlainAnswerInPlaceOfTheStream) {
    const std::string reply =
        R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"你好","tool_calls":[)"
        R"({"id":"t","type":"function","function":{"name":"realtime_snapshot","arguments":"{}"}}]}}]})";
    // A first byte "{" tells it apart; leading blanks do not matter.
    auto reading = read_pieces({" \r\n", reply.substr(0, 5), reply.substr(5)});
    ASSERT_TRUE(reading.answer) << reading.answer.error().text;
    EXPECT_EQ(reading.answer->content, "你好");
    EXPECT_EQ(reading.answer->tool_calls, std::vector<ToolCall>{call("t", "realtime_snapshot", "{}")});
    EXPECT_EQ(reading.pieces, std::vector<std::string>{"你好"});

    // The object breaks off in the middle. Unlike an unfinished event line, which is dropped, a
    // plain answer that cannot be parsed is an error.
    auto broken = read_whole(R"({"id":"c","choices":[{"index":0,"message":)");
    ASSERT_FALSE(broken.answer);
    EXPECT_EQ(broken.answer.error().text, "error decoding response body");

    auto error = read_whole(R"({"error":{"message":"token is invalid"}})");
    ASSERT_FALSE(error.answer);
    EXPECT_EQ(error.answer.error().text, R"(TOKEN_EXPIRED: {"error":{"message":"token is invalid"}})");
}

// A well-formed answer without text is an empty answer: one that ends at once, one whose chunks carry no
// text, a plain answer whose message has none.
TEST(ChatStreamReader, AWellFormedAnswerWithoutTextIsEmpty) {
    struct Case {
        std::string body;
        std::vector<std::string> pieces;
    };
    // The pieces tell "" from absent content: the role chunk hands over one empty piece, while
    // null content hands over none, though both answers compare equal to a default StreamedAnswer.
    const std::vector<Case> cases = {
        {"data: [DONE]\n", {}},
        {": ping\n\ndata: [DONE]\n", {}},
        {chunk(R"({"role":"assistant","content":""})") + chunk("{}", R"("stop")") + "data: [DONE]\n", {""}},
        {"data: {\"id\":\"x\",\"choices\":[]}\n", {}},
        {R"({"id":"c","choices":[]})", {}},
        {R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":null}}]})", {}},
    };
    for (const auto& c : cases) {
        auto reading = read_whole(c.body);
        ASSERT_TRUE(reading.answer) << c.body << ": " << reading.answer.error().text;
        EXPECT_EQ(*reading.answer, StreamedAnswer{}) << c.body;
        EXPECT_EQ(reading.pieces, c.pieces) << c.body;
    }
}

// An answer with nothing in it names what came back in its place.
TEST(ChatStreamReader, AnAnswerWithNothingInItIsAnError) {
    const std::string portal =
        "<!DOCTYPE html>\n<html><head><title>上网认证</title></head><body>请先登录</body></html>\n";
    struct Case {
        std::string body;
        std::string text;
        // Defaults to the label of a real event stream, so cases that leave it out show that the
        // body alone decides.
        std::string content_type = "text/event-stream";
    };
    // The label is matched without regard to case and with parameters such as charset allowed.
    // Text without any markup counts as a page only through such a label; markup counts as a page
    // even under application/json.
    const std::vector<Case> cases = {
        {"", "AI 服务没有返回任何内容，请稍后重试"},
        {" \r\n\n", "AI 服务没有返回任何内容，请稍后重试"},
        {"", "AI 服务没有返回任何内容，请稍后重试", "text/html"},
        // Events, none of which is an answer's.
        {"event: ping\nid: 1\nretry: 10\n\n", std::string(kNoAnswerEventsText)},
        {": ping\ndata: not json\ndata: [1,2]\n", std::string(kNoAnswerEventsText)},
        // A portal or proxy page in the service's place, whatever its label, or labelled a page.
        {portal, std::string(kWebPageReturnedText)},
        {"\r\n  " + portal, std::string(kWebPageReturnedText), "application/json"},
        {"请先登录后再上网\n", std::string(kWebPageReturnedText), "text/html; charset=utf-8"},
        {"Login required\n", std::string(kWebPageReturnedText), "Application/XHTML+XML"},
        // Something else that is no event stream.
        {"Service Unavailable\nplease retry\n", std::string(kNotAStreamText)},
        {"OK\n", std::string(kNotAStreamText), "text/plain"},
    };
    for (const auto& c : cases) {
        // Position 0 makes the first feed() empty and the second the whole body; the other cuts
        // the body in half. The message must be the same for both.
        for (std::size_t at : {std::size_t{0}, c.body.size() / 2}) {
            Reading reading{{}, fail(std::string("not finished")), {}};
            ChatStreamReader reader({}, [&](std::string_view piece) { reading.pieces.emplace_back(piece); });
            // The label is noted before the first byte, as headers come before a body.
            reader.note_content_type(c.content_type);
            reading.fed.push_back(reader.feed(c.body.substr(0, at)));
            reading.fed.push_back(reader.feed(c.body.substr(at)));
            reading.answer = reader.finish();
            ASSERT_FALSE(reading.answer) << c.body;
            EXPECT_EQ(reading.answer.error(), Error(c.text)) << c.body << " split at " << at;
        }
    }
    // A page ends the reading at its first byte.
    ChatStreamReader reader({}, [](std::string_view) {});
    // Blanks alone decide nothing, so feed() still asks for more. The "<" that follows settles it,
    // and the valid chunk sent afterwards cannot revive the reading.
    EXPECT_TRUE(reader.feed("\n "));
    EXPECT_FALSE(reader.feed("<html>"));
    EXPECT_FALSE(reader.feed(chunk(R"({"content":"never"})")));
    EXPECT_EQ(reader.finish().error().text, kWebPageReturnedText);
}

// A page label does not hide an answer that came as a stream or a plain reply.
TEST(ChatStreamReader, AnswerLabelledAsAPageIsStillRead) {
    for (const std::string& body :
         {chunk(R"({"content":"好"})"), plain_answer_of("好"), "Hello\n" + chunk(R"({"content":"好"})")}) {
        ChatStreamReader reader({}, [](std::string_view) {});
        reader.note_content_type("text/html");
        reader.feed(body);
        auto answer = reader.finish();
        ASSERT_TRUE(answer) << body << ": " << answer.error().text;
        EXPECT_EQ(answer->content, "好");
    }
}

// The cap keeps a line without an end from growing in memory without bound. It counts the "data: "
// prefix but not the line feed.
TEST(ChatStreamReader, OverlongLineEndsTheReading) {
    const std::string expected = "API stream request failed (line longer than 80 bytes)";
    const std::string short_chunk = R"(data: {"id":"i","choices":[{"index":0,"delta":{"content":"ok"}}]})"
                                    "\n";
    // A whole line just at the cap passes; one byte more, finished or still open, does not.
    const StreamReadLimits limits{.line_bytes = 80};
    // 6 bytes of prefix and 74 of filler make exactly 80. The filler is not JSON, so the line is
    // merely skipped and the 65-byte chunk after it is read.
    auto fits = read_pieces({"data: " + std::string(74, 'x') + "\n" + short_chunk}, limits);
    ASSERT_TRUE(fits.answer) << fits.answer.error().text;
    EXPECT_EQ(fits.answer->content, "ok");

    // 6 + 75 is 81, one too many. Although the line is complete and would have been skipped as
    // unreadable, its length alone ends the reading.
    auto finished = read_pieces({"data: " + std::string(75, 'x') + "\n" + short_chunk}, limits);
    ASSERT_FALSE(finished.answer);
    EXPECT_EQ(finished.answer.error().text, expected);

    // The first element is replaced below by a good chunk and an open "data: ". Each of the other
    // 19 adds 8 bytes, so the open line has 78 bytes after nine of them and passes 80 with the
    // tenth, long before any line feed.
    std::vector<std::string> endless(20, std::string(8, 'x'));
    endless.front() = short_chunk + "data: ";
    auto open = read_pieces(endless, limits);
    ASSERT_FALSE(open.answer);
    EXPECT_EQ(open.answer.error().text, expected);
    EXPECT_EQ(open.pieces, std::vector<std::string>{"ok"});
    EXPECT_FALSE(open.fed.back());
}

// A report too long to be parsed whole is still worth more than a bare size error, so its words
// are taken from the part that was received. The line limit applies to event lines and the larger
// plain limit to a body that is one JSON object.
TEST(ChatStreamReader, ErrorReportPastItsLimitIsShownByItsBeginning) {
    const StreamReadLimits limits{.line_bytes = 1000, .plain_bytes = 2000};
    const std::string huge = R"({"error":{"message":"sk-unit-key )" + std::string(5000, 'x') + R"("}})";
    // "*** " takes 4 characters of the excerpt, which leaves kServiceReportWords - 4 for the
    // filler. The key is thus replaced before the text is cut to length.
    const std::string shown = "AI 服务报告了错误（服务回复：*** " +
                              std::string(kServiceReportWords - 4, 'x') + "…），请稍后重试或检查 AI 设置";
    // The code stands ahead of the long message, so it lies within the part that is kept and can
    // still mark the key as refused.
    const std::string refused =
        R"({"error":{"code":"invalid_api_key","message":")" + std::string(5000, 'y') + R"("}})";
    struct Case {
        std::string name;
        std::vector<std::string> body;
        std::string text;
    };
    // The escaped quotes show that the message is not taken to end at \". The code of 2000
    // characters has no end within the limit and is not shown in part. A refused key is reported
    // with the first 300 bytes of the report. Where the beginning holds no error member, the size
    // error remains and names the limit that was passed: 1000 for the line, 2000 for the plain
    // answer.
    const std::vector<Case> cases = {
        {"in the stream", {chunk(R"({"content":"前"})") + "data: " + huge + "\n"}, shown},
        {"in the stream, never ended", {"data: " + huge.substr(0, 1500), huge.substr(1500, 10)}, shown},
        {"as the whole body", {" " + huge}, shown},
        {"without a message",
         {"data: {\"error\": {\"code\": \"" + std::string(2000, 'c') + "\"}}\n"},
         std::string(kServiceReportText)},
        {"with an escaped quote",
         {R"(data: {"error":{"message":"say \"no\")" + std::string(2000, ' ') + "\"}}\n"},
         R"(AI 服务报告了错误（服务回复：say "no"），请稍后重试或检查 AI 设置)"},
        {"naming a refused key",
         {"data: " + refused + "\n"},
         "TOKEN_EXPIRED: " + refused.substr(0, 300) + "…"},
        {"a line that is no report",
         {"data: {\"id\":\"" + std::string(2000, 'z') + "\"}\n"},
         "API stream request failed (line longer than 1000 bytes)"},
        {"a plain answer that is no report",
         {plain_answer_of(std::string(3000, 'z'))},
         "API stream request failed (answer larger than 2000 bytes)"},
    };
    for (const auto& c : cases) {
        auto reading = read_pieces(c.body, limits);
        ASSERT_FALSE(reading.answer) << c.name;
        EXPECT_EQ(reading.answer.error().text, c.text) << c.name;
        EXPECT_FALSE(reading.fed.back()) << c.name << ": the rest of the body is not taken in";
    }
}

// The reading does not fail on bytes that are not valid UTF-8. FF and FE each become one U+FFFD,
// written here as EF BF BD, so the result has two of them after the "a" rather than one for the
// pair.
TEST(ChatStreamReader, InvalidUtf8BecomesReplacementCharacters) {
    auto reading = read_whole(chunk("{\"content\":\"a\xFF\xFE\"}"));
    ASSERT_TRUE(reading.answer) << reading.answer.error().text;
    EXPECT_EQ(reading.answer->content, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace pathlyra::ai
