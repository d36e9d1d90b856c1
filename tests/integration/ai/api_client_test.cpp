// The plain request against a chat-completions service of the test's own.
#include "ai/service/api_client.hpp"

#include <gtest/gtest.h>

#include <mutex>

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

// The tests use this as the configured key and as the text that must be masked. One reply body in
// the table of unsuccessful answers spells it out by hand, so a change here has to be made there
// as well.
constexpr std::string_view kKey = "sk-test-4f9a2c";

// The exact-body comparison depends on this one message: a different role or content changes the
// JSON it expects.
std::vector<records::ChatMessage> hello() {
    records::ChatMessage message;
    message.role = "user";
    message.content = "Hello";
    return {message};
}

// The body goes out as a single chunk. The default type replaces the event-stream one a
// ScriptedReply otherwise carries, so a streamed answer needs its type passed in.
ScriptedReply reply(int status, std::string body, std::string type = "application/json") {
    return ScriptedReply{.status = status, .content_type = std::move(type), .pieces = {std::move(body)}};
}

// GoogleTest builds a fresh fixture for each test, so every test starts with its own service, an
// empty reply queue and no recorded requests. Within one test the recorded requests add up, which
// is why the looping tests count from a starting size.
class PlainRequest : public ::testing::Test {
  protected:
    // An empty url selects the service's own address, so a missing address cannot be expressed
    // through this helper; the blank-address test fills AiSettings itself.
    AiSettings settings(std::string url = "") const {
        AiSettings s;
        s.apiUrl = url.empty() ? service.base_url() : url;
        s.apiKey = std::string(kKey);
        return s;
    }
    // Builds a new client for each call. A client that cannot be created comes back as an ordinary
    // error of the same result type, so a caller reads either failure from error().
    Kinded<records::ChatCompletionResponse> send(const AiSettings& s, ClientLimits limits = fast()) {
        auto client = create_api_client(s, limits);
        if (!client) return fail(client.error());
        return client->chat_completion(hello());
    }
    // Shortens the pause after a 429 and leaves the other limits at their defaults. Tests that
    // provoke a repeat would otherwise sit through the default wait.
    static ClientLimits fast() {
        ClientLimits limits;
        limits.rate_limit_wait = 50ms;
        return limits;
    }

    ChatService service;
};

TEST_F(PlainRequest, BlankAddressOrKeyIsNotConfiguredAndSendsNothing) {
    struct Case {
        std::string url, key;
    };
    // Either half being blank is enough to refuse. The escaped bytes are U+3000, the ideographic
    // space, in UTF-8, so blank means more than ASCII whitespace.
    const std::vector<Case> cases = {
        {"   ", std::string(kKey)}, {service.base_url(), "\xE3\x80\x80"}, {"", ""}, {"\t\n", " "}};
    for (const auto& c : cases) {
        AiSettings s;
        s.apiUrl = c.url;
        s.apiKey = c.key;
        auto client = create_api_client(s);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error(), "AI 未配置，请先到设置里填写 API 地址和 API Key。");
    }
    // The two cases that do not hold the service's address could not reach it anyway; the one with
    // a real address and a blank key gives this check its weight.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PlainRequest, SendsTheSettingsAsOneCompactBody) {
    // Spaces surround the address and three slashes end it, yet the path expected below has a
    // single slash before "chat". Key and model are padded too and must arrive trimmed.
    AiSettings s = settings(" " + service.base_url() + "/// ");
    s.apiKey = "\xE3\x80\x80 " + std::string(kKey) + "\t";
    s.model = " qwen-test ";
    service.script(reply(200, plain_reply(R"({"role":"assistant","content":"你好"})")));
    auto answer = send(s);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->choices.at(0).message.content, "你好");
    // The total of 5 comes from the usage block that plain_reply puts around every message.
    EXPECT_EQ(answer->usage->total_tokens, 5u);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].authorization, "Bearer " + std::string(kKey));
    EXPECT_EQ(requests[0].content_type, "application/json");
    // Compared byte for byte: members in alphabetical order, no whitespace, and neither a tools
    // nor a stream member. A temperature of 0.7 held as a float and printed as a double reads
    // 0.699999988079071.
    EXPECT_EQ(requests[0].body,
              R"({"max_tokens":4096,"messages":[{"content":"Hello","role":"user"}],"model":"qwen-test",)"
              R"("temperature":0.699999988079071})");
}

TEST_F(PlainRequest, ToolsGoOutOnlyWhenThereAreSome) {
    auto client = create_api_client(settings());
    ASSERT_TRUE(client);
    const json::Json tool = json::Json::parse(
        R"({"type":"function","function":{"name":"realtime_snapshot","description":"现在","parameters":{"type":"object"}}})");
    // request_body is called directly, so nothing is sent here. An absent list and an empty one
    // must both leave the member out, not write an empty array.
    EXPECT_EQ(client->request_body(hello(), std::nullopt, false).find("tools"), std::string::npos);
    EXPECT_EQ(client->request_body(hello(), std::vector<json::Json>{}, false).find("tools"),
              std::string::npos);
    // Checking the end of the body is enough because "tools" sorts after "temperature" and
    // therefore comes last.
    EXPECT_TRUE(client->request_body(hello(), std::vector{tool}, false)
                    .ends_with(R"("temperature":0.699999988079071,"tools":[)" + json::dump(tool) + "]}"));
    AiSettings odd = settings();
    // JSON has no infinity, so the temperature is expected as null. The zero token limit is passed
    // on as it is, not replaced by a default.
    odd.temperature = std::numeric_limits<float>::infinity();
    odd.maxTokens = 0;
    auto odd_client = create_api_client(odd);
    ASSERT_TRUE(odd_client);
    EXPECT_EQ(odd_client->request_body({}, std::nullopt, false),
              R"({"max_tokens":0,"messages":[],"model":"Qwen3-235B-A22B","temperature":null})");
}

TEST_F(PlainRequest, UnsuccessfulAnswersMapToTheirTexts) {
    using enum ErrorKind;
    struct Case {
        int status;
        std::string body, text;
        std::optional<ErrorKind> kind;  // none: an error the page does not tell apart
    };
    // The body can outweigh the status: a 500 saying "Invalid token here" counts as an expired
    // key, while a 403 saying "nope" is a plain service failure. A 401 is an expired key whatever
    // these cases put in its body, and 503 gets a fixed text without its body. The invalid byte
    // \xFF comes out as U+FFFD, the replacement character.
    const std::vector<Case> cases = {
        {401, "Unauthorized", "TOKEN_EXPIRED: Unauthorized", key_expired},
        {403, R"({"error":"token expired"})", R"(TOKEN_EXPIRED: {"error":"token expired"})", key_expired},
        {403, "nope", "API request failed (403 Forbidden): nope", service_failed},
        {503, "busy", "AI service is temporarily unavailable. Please try again later.", service_failed},
        {500, "Invalid token here", "TOKEN_EXPIRED: Invalid token here", key_expired},
        {429, "token is invalid", "TOKEN_EXPIRED: token is invalid", key_expired},
        {499, "", "API request failed (499 <unknown status code>): ", service_failed},
        {404, "\xFF missing", "API request failed (404 Not Found): \xEF\xBF\xBD missing", service_failed},
        {200, "not json", "error decoding response body", std::nullopt},
        {200, R"({"id":"c"})", "error decoding response body", std::nullopt},
        // A successful status whose body is no reply: the client's decoding text, or a refused key when the
        // body names one by the rejected-key test.
        {201, R"({"error":{"message":"quota"}})", "error decoding response body", std::nullopt},
        {200, R"({"error":{"code":"invalid_api_key"}})", "error decoding response body", std::nullopt},
        {200, R"({"error":{"type":"server_error"}})", "error decoding response body", std::nullopt},
        {200, R"({"error":{"message":"token expired for sk-test-4f9a2c"}})",
         R"(TOKEN_EXPIRED: {"error":{"message":"token expired for ***"}})", key_expired},
        // The body as it came, however long and whatever it holds.
        {403, "<html><body><h1>Forbidden</h1></body></html>",
         "API request failed (403 Forbidden): <html><body><h1>Forbidden</h1></body></html>", service_failed},
        {400, std::string(5000, 'x'), "API request failed (400 Bad Request): " + std::string(5000, 'x'),
         service_failed},
    };
    for (const auto& c : cases) {
        // One reply is queued and one request sent per round. If a case were sent twice, the
        // second request would find the queue empty and get the service's 500 answer.
        service.script(reply(c.status, c.body));
        auto answer = send(settings());
        ASSERT_FALSE(answer) << c.status << " " << c.body;
        EXPECT_EQ(answer.error().text, c.text);
        EXPECT_EQ(answer.error().kind, c.kind) << c.text;
    }
    // This also covers the 429 whose body names a refused key: it is reported at once, without the
    // repeat that other 429 answers get.
    EXPECT_EQ(service.requests().size(), cases.size()) << "none of them is sent twice";
}

// A successful reply that reads as the record is the reply, whatever else it carries.
TEST_F(PlainRequest, AReplyThatReadsIsReturnedBesideAnErrorMember) {
    // The message would suggest a refused key, but id and choices are both present, so the body
    // reads as a reply and the error member is ignored. An empty choices array is enough for that.
    service.script(reply(
        200,
        R"({"id":"c","choices":[],"error":{"message":"Incorrect API key sk-test-4f9a2c","status":401}})"));
    auto answer = send(settings());
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->id, "c");
    EXPECT_TRUE(answer->choices.empty());
}

TEST_F(PlainRequest, ErrorAnswerWhoseBodyBreaksOffCountsAsEmpty) {
    // With cut set, the service drops the connection after the piece instead of ending the body.
    // The "part" that did arrive must not show up in the error text.
    service.script(
        ScriptedReply{.status = 404, .content_type = "text/plain", .pieces = {"part"}, .cut = true});
    auto answer = send(settings());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "API request failed (404 Not Found): ");

    // Under a successful status the same break is a failure to read the body, with a text
    // different from the decoding error that a complete but unreadable body gives.
    service.script(
        ScriptedReply{.status = 200, .content_type = "application/json", .pieces = {"{\"id\""}, .cut = true});
    auto cut_success = send(settings());
    ASSERT_FALSE(cut_success);
    EXPECT_EQ(cut_success.error().text, "request or response body error");
}

TEST_F(PlainRequest, RateLimitAnswerIsSentOnceMoreAfterTheWait) {
    struct Case {
        ScriptedReply second;
        std::optional<Error> error;  // none: the second reply is returned
    };
    const Error rate_limited(ErrorKind::service_failed, "API rate limit exceeded. Please try again later.");
    std::vector<Case> cases;
    cases.push_back({reply(200, plain_reply(R"({"role":"assistant","content":"later"})")), std::nullopt});
    // Once the first answer was a 429, a refused repeat is reported as the rate limit, even a 401
    // that would count as an expired key on its own.
    cases.push_back({reply(401, "token expired"), rate_limited});
    cases.push_back({reply(429, "again"), rate_limited});
    // A repeat that succeeds but does not read as a reply gives the decoding error, not the
    // rate-limit text.
    cases.push_back({reply(200, "[]"), Error(std::string("error decoding response body"))});
    ClientLimits limits = fast();
    limits.rate_limit_wait = 300ms;
    for (auto& c : cases) {
        // The service keeps its requests across the cases, so this round's pair sits at before and
        // before + 1.
        std::size_t before = service.requests().size();
        service.script(reply(429, "slow down"));
        service.script(std::move(c.second));
        auto started = std::chrono::steady_clock::now();
        auto answer = send(settings(), limits);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), *c.error) << c.error->text;
        } else {
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_EQ(answer->choices.at(0).message.content, "later");
        }
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].body, requests[before + 1].body);
    }
}

TEST_F(PlainRequest, TransportFailuresGiveTheClientsText) {
    // A lone slash is not empty, so settings() passes it on. No usable URL comes of it, and the
    // text names none; the ftp address below can be named, but its scheme is refused.
    EXPECT_EQ(send(settings("/")).error().text, "builder error");
    EXPECT_EQ(send(settings("ftp://127.0.0.1/v1")).error().text,
              "builder error for url (ftp://127.0.0.1/v1/chat/completions)");
    // Borrows a port from a server that lives for this block, so that the request below finds
    // nobody listening there.
    int closed_port = 0;
    {
        test_support::LoopbackServer<> gone;
        gone.start();
        closed_port = gone.port;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
    EXPECT_EQ(send(settings(url)).error().text,
              "error sending request for url (" + url + "/chat/completions)");

    ClientLimits limits = fast();
    limits.plain_total = 300ms;
    // The head is held for 5 s against a total of 300 ms, so time runs out before any answer and
    // the failure counts as one of sending.
    service.script(ScriptedReply{.head_delay = 5s});
    EXPECT_EQ(send(settings(), limits).error().text,
              "error sending request for url (" + service.base_url() + "/chat/completions)");
    // Here the head and a first piece arrive before the time runs out, so the same limit now fails
    // in the body and gives the other text. The wait ends early when the fixture's service is
    // destroyed and calls stop().
    service.script(ScriptedReply{
        .content_type = "application/json", .pieces = {"{"}, .then = [this] { service.wait(5s); }});
    EXPECT_EQ(send(settings(), limits).error().text, "request or response body error");
}

TEST_F(PlainRequest, TheReplyIsBoundedByMaxTokensAndAnErrorBodyByTheSameLimit) {
    AiSettings small = settings();
    small.maxTokens = 1;
    // One byte more than a reply to a one-token request may hold. It has to be computed with the
    // limits send() uses by default, or it would no longer sit just past the bound.
    const std::string huge(plain_reply_bytes(1, fast()) + 1, ' ');
    struct Case {
        int status;
        std::string body, text;
    };
    // An oversized successful reply is a body error, while an oversized error answer keeps its
    // status text with the notice in place of the body. The 400 case stays within the bound and is
    // quoted whole with the key masked.
    const std::vector<Case> cases = {
        {200, huge, "request or response body error: 响应过大"},
        {404, huge, "API request failed (404 Not Found): 响应过大"},
        {401, huge, "TOKEN_EXPIRED: 响应过大"},
        {502,
         "<html><head><title>502</title></head><body><h1>Bad Gateway</h1>" + std::string(4000, ' ') +
             "<p>from " + std::string(kKey) + "</p></body></html>",
         "AI service is temporarily unavailable. Please try again later."},
        {400, "<p>" + std::string(1000, 'x') + " " + std::string(kKey) + "</p>",
         "API request failed (400 Bad Request): <p>" + std::string(1000, 'x') + " ***</p>"},
    };
    for (const auto& c : cases) {
        service.script(reply(c.status, c.body));
        auto answer = send(small);
        ASSERT_FALSE(answer) << c.status;
        EXPECT_EQ(answer.error().text, c.text);
    }
    // The same reply fits the default of 4096 tokens.
    const std::string long_answer(100'000, 'a');
    service.script(reply(200, plain_reply(R"({"role":"assistant","content":")" + long_answer + R"("})")));
    auto fits = send(settings());
    ASSERT_TRUE(fits) << fits.error().text;
    EXPECT_EQ(fits->choices.at(0).message.content, long_answer);
}

// A client that follows the held credentials reads them as each request leaves, the repeat after a
// rate-limit answer included; a pair held blank sends nothing.
TEST_F(PlainRequest, EachRequestTakesTheCredentialsHeldAsItLeaves) {
    auto client = create_api_client(settings(), fast());
    ASSERT_TRUE(client);
    // Guards held, which the service's thread replaces while it answers and the client reads
    // through its callback.
    std::mutex lock;
    AiCredentials held{service.base_url() + "/ ", " sk-second "};
    auto hold = [&](AiCredentials credentials) {
        std::lock_guard guard(lock);
        held = std::move(credentials);
    };
    client->follow_credentials([&] {
        std::lock_guard guard(lock);
        return held;
    });
    // The new pair is stored before the 429 is returned, so the repeat cannot leave before it is
    // in place. The first request must carry the second key, not the one the client was created
    // with.
    service.script_always([&](const testing::RecordedRequest&) {
        hold({service.base_url(), "sk-third"});  // handed over while the service answers
        return reply(429, "slow down");
    });
    auto refused = client->chat_completion(hello());
    EXPECT_EQ(refused.error().text, "API rate limit exceeded. Please try again later.");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].authorization, "Bearer sk-second");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[1].authorization, "Bearer sk-third");

    // An echo of the key sent is masked, whichever key that is.
    service.script(reply(403, "refused sk-third"));
    EXPECT_EQ(client->chat_completion(hello()).error().text,
              "API request failed (403 Forbidden): refused ***");
    // The scripted 403 is used up, so the 429 maker answers again. The streaming call reports the
    // status and body in its own words instead of the fixed rate-limit text.
    auto streamed = client->chat_completion_stream(hello(), std::nullopt, [](std::string_view) {});
    EXPECT_EQ(streamed.error().text, "API stream request failed (429 Too Many Requests): slow down");
    EXPECT_EQ(service.requests().back().authorization, "Bearer sk-third");

    // One blank half is enough, as when a client is created, but here the check falls at sending
    // time on a client that already exists.
    for (AiCredentials blank : {AiCredentials{service.base_url(), " "}, AiCredentials{"", "sk-fourth"}}) {
        hold(blank);
        std::size_t before = service.requests().size();
        EXPECT_EQ(client->chat_completion(hello()).error().text, kNotConfiguredText);
        EXPECT_EQ(client->chat_completion_stream(hello(), std::nullopt, [](std::string_view) {}).error().text,
                  kNotConfiguredText);
        EXPECT_EQ(service.requests().size(), before) << "nothing is sent";
    }
}

TEST_F(PlainRequest, KeyNeverReachesAnErrorTextOrTheLog) {
    test_support::TempDir logs;
    // The log goes to a directory of the test's own, so what is read back below was written by
    // these requests.
    ASSERT_TRUE(log::open_log(logs.path()));
    // A service that echoes the request's authorisation back in every error it gives.
    service.script_always([](const testing::RecordedRequest& request) {
        return reply(request.body.empty() ? 500 : 403, "refused: " + request.authorization);
    });
    auto refused = send(settings());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "API request failed (403 Forbidden): refused: Bearer ***");

    service.script(reply(401, "bad key " + std::string(kKey)));
    EXPECT_EQ(send(settings()).error().text, "TOKEN_EXPIRED: bad key ***");
    // Two are needed because the first 429 leads to a repeat; with one, the repeat would get the
    // echoing answer instead.
    service.script(reply(429, "wait"));
    service.script(reply(429, "wait"));
    EXPECT_EQ(send(settings()).error().text, "API rate limit exceeded. Please try again later.");
    // Closed before reading, so that the file is complete when it is searched.
    log::close_log();
    std::string logged = test_support::read_file(logs / std::string(log::kLogFileName));
    // Shows that the failure was logged at all; without it, an empty log would pass the key check
    // below.
    EXPECT_NE(logged.find("403 Forbidden"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kKey), std::string::npos) << logged;
}

}  // namespace
}  // namespace pathlyra::ai
