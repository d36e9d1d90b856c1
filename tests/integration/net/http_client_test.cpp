/*
 * Runs the HTTP client against servers on the loopback interface and checks bodies, streaming,
 * size and time limits, redirects, proxies, stops, connection reuse and the wording of failures.
 * Fixture tests share the routes that SetUp registers, so a test picks a route that misbehaves in
 * a known way, builds a client with the options in question, and checks either the reply or the
 * failure's stage, kind and text. Limits in the tests are chosen against the delays and sizes of
 * the routes, so the two must change together. Heads that are oversized or cut off come as literal
 * bytes from a raw server. The last tests need no server and call the address and status helpers
 * directly.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "support/http_server.hpp"
#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using net::HttpClient;
using net::HttpFailure;

// For tests that are not about reply size, so that a size limit cannot be the reason a request
// fails.
constexpr auto kWhole = net::ReplyLimit::unbounded();

// Reports a failed create with EXPECT because gtest's ASSERT macros return without a value and so
// cannot be used in a function that returns one. The client is moved out of the result, so each
// call gives the test a client of its own.
HttpClient client(net::ClientOptions options = {}) {
    auto made = HttpClient::create(std::move(options));
    EXPECT_TRUE(made);
    return std::move(*made);
}

// gtest builds a new fixture for each test, so every test gets its own server and a byte count
// that starts at zero.
class HttpClientTest : public ::testing::Test {
  protected:
    // Registers the routes before the server starts, so no request can arrive while the routing
    // table is still being filled.
    void SetUp() override {
        server.server.Get("/text", [](const httplib::Request& request, httplib::Response& response) {
            // The byte 0xFF is not valid UTF-8, which makes the body a probe for lossy decoding.
            // The echoed X-Probe header shows that the caller's own headers were sent.
            response.set_content("ok \xFF end|" + request.get_header_value("X-Probe"), "text/plain");
        });
        server.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            // 4 << 20 is 4,194,304 bytes, far more than the 100,000 at which the streaming test
            // stops and the 1 MiB limit of the oversize test, yet finite so that it can also be
            // fetched whole.
            response.set_content(std::string(4 << 20, 'x'), "application/octet-stream");
        });
        // Silences far beyond the limits that must cut them, however late a loaded machine notices.
        server.server.Get("/slow-head", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(5000ms);
            response.set_content("late", "text/plain");
        });
        server.server.Get("/stalling-body", [](const httplib::Request&, httplib::Response& response) {
            // httplib calls the provider again and again with the number of body bytes written so
            // far. The first call has offset 0 and sends "first"; the second has offset 5 and
            // falls silent, so the client has a head and part of a body when its limit strikes.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](size_t offset, httplib::DataSink& sink) {
                                                      if (offset == 0) return sink.write("first", 5);
                                                      std::this_thread::sleep_for(5000ms);
                                                      sink.done();
                                                      return true;
                                                  });
        });
        // Counts down by one redirect per request, so /hop/N costs exactly N redirects: /hop/2
        // leads to /hop/1, then /hop/0, which answers "arrived". The pattern admits digits only,
        // so stoi has a number to read.
        server.server.Get(R"(/hop/(\d+))",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              int left = std::stoi(request.matches[1]);
                              if (left == 0) return response.set_content("arrived", "text/plain");
                              response.set_redirect(server.url("/hop/" + std::to_string(left - 1)));
                          });
        // Takes the body through a reader, piece by piece, and answers with the byte count,
        // Transfer-Encoding and Expect joined by bars. A test can thus read from the reply how its
        // upload was framed; a header that was not sent leaves its field empty.
        server.server.Post("/count", [this](const httplib::Request& request, httplib::Response& response,
                                            const httplib::ContentReader& reader) {
            std::size_t bytes = 0;
            reader([&](const char*, size_t length) {
                bytes += length;
                return true;
            });
            // Kept outside the reply as well, so a test can tell that no upload reached this route
            // even when it never sees an answer from it.
            counted += bytes;
            response.set_content(std::to_string(bytes) + "|" + request.get_header_value("Transfer-Encoding") +
                                     "|" + request.get_header_value("Expect"),
                                 "text/plain");
        });
        server.server.Post("/moved", [this](const httplib::Request&, httplib::Response& response) {
            // 307 obliges a client that follows it to repeat the same method and body, which is
            // the case a streamed upload cannot meet.
            response.set_redirect(server.url("/count"), 307);
        });
        server.server.Post("/never-read", [](const httplib::Request&, httplib::Response& response,
                                             const httplib::ContentReader&) {
            // The upload is left unread, so an endless one fills the socket buffers and the client
            // ends up waiting to send rather than to receive.
            std::this_thread::sleep_for(1500ms);
            response.set_content("late", "text/plain");
        });
        // Answers the head at once, without reading the body; its own body follows late.
        server.server.Post("/head-at-once", [](const httplib::Request&, httplib::Response& response,
                                               const httplib::ContentReader&) {
            response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(1500ms);
                sink.done();
                return true;
            });
        });
        server.server.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                // Has no end of its own: sink.write returns false once the client has hung up, and
                // passing that on ends the reply.
                return sink.write(std::string(65536, 'e').data(), 65536);
            });
        });
        server.server.Get("/tall-head", [](const httplib::Request&, httplib::Response& response) {
            // About 200 KB of headers over a body of five bytes, so a 64 KiB limit can be passed
            // by the head alone.
            for (int i = 0; i < 200; ++i)
                response.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
            response.set_content("short", "text/plain");
        });
        server.server.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
            // The parameter arrives percent-decoded, so callers must encode the address they pass;
            // otherwise an & or # within it would cut it short.
            response.set_redirect(request.get_param_value("to"), 302);
        });
        server.server.Get("/port", [](const httplib::Request& request, httplib::Response& response) {
            // The client's port stands for its connection: two requests that report the same port
            // came over the same one.
            response.set_content(std::to_string(request.remote_port), "text/plain");
        });
        // Promises a thousand bytes and hangs up after ten.
        server.server.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            // The second call comes with offset 10 and returns false, which makes the server give
            // up the reply with 990 of the declared bytes unsent.
            response.set_content_provider(1000, "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink& sink) {
                                              return offset == 0 && sink.write("0123456789", 10);
                                          });
        });
        // httplib closes a kept-alive connection after a set number of requests. The session test
        // sends ten on one connection and expects the port to stay the same, so the count must be
        // well above that.
        server.server.set_keep_alive_max_count(1000);
        server.start();
    }

    test_support::LoopbackServer<> server;
    // Atomic because the server's threads add to it while the test's thread reads it.
    std::atomic<std::size_t> counted{0};
};

TEST_F(HttpClientTest, GetCollectsBodyAndDecodesTextLossily) {
    auto response = client().get(server.url("/text"), kWhole, {{"X-Probe", "p"}});
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    // The invalid byte becomes one U+FFFD and the text around it is kept.
    EXPECT_EQ(response->text(), "ok \uFFFD end|p");
    // The server writes the name as Content-Type, so this also shows that header lookup ignores
    // letter case.
    EXPECT_EQ(response->header("content-type"), "text/plain");
}

TEST_F(HttpClientTest, StreamsTheBodyAndCanDropItEarly) {
    std::size_t seen = 0;
    net::Request request{.reply_limit = kWhole};
    request.url = server.url("/big");
    request.on_body = [&](std::string_view piece) {
        seen += piece.size();
        // Returning false asks the client to stop. The piece that crosses 100,000 bytes has
        // already been counted, so seen ends at that number or above it.
        return seen < 100000;
    };
    auto response = client().send(request);
    ASSERT_TRUE(response) << response.error().text;
    // Stopping from the callback counts as success with dropped set, not as a failure.
    EXPECT_TRUE(response->dropped);
    EXPECT_GE(seen, 100000u);
    // Fewer bytes than the whole 4 MiB show that the transfer was really cut, not read to its end
    // and thrown away.
    EXPECT_LT(seen, 4u << 20);
    // Pieces handed to on_body are not collected in the response as well.
    EXPECT_TRUE(response->body.empty());

    long status = 0;
    request.url = server.url("/missing");
    // Called before any body is taken, and false here ends the exchange. The 404 still arrives as
    // a response, since a status code by itself is not a failure.
    request.on_head = [&](long code) {
        status = code;
        return false;
    };
    response = client().send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(response->dropped);
}

TEST_F(HttpClientTest, HeadCallbackSeesTheFinalHeaders) {
    net::Request request{.reply_limit = kWhole};
    request.url = server.url("/hop/1");
    std::vector<std::pair<long, std::string>> heads;
    // One redirect lies on the way, yet the list below holds a single entry: the 302 head is not
    // reported, just the one that ends the chain.
    request.on_head_with_headers = [&](long status, const net::Headers& headers) {
        std::string type;
        for (const auto& [name, value] : headers)
            if (name == "Content-Type") type = value;
        heads.emplace_back(status, type);
        return true;
    };
    auto response = client().send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "arrived");
    EXPECT_EQ(heads, (std::vector<std::pair<long, std::string>>{{200, "text/plain"}}));

    // A quiet moment shorter than the idle limit ends nothing.
    auto waited = client({.idle_timeout = 30s}).get(server.url("/slow-head"), kWhole);
    ASSERT_TRUE(waited) << waited.error().text;
    EXPECT_EQ(waited->body, "late");
}

TEST_F(HttpClientTest, StreamsAnUndeclaredUploadWithoutWaitingForContinue) {
    int pieces = 0;
    net::Request request{.reply_limit = kWhole};
    request.method = "POST";
    request.url = server.url("/count");
    request.headers = {{"Content-Type", "application/octet-stream"}};
    // An empty optional marks the end of the upload. Twenty pieces of 65,536 bytes make 1,310,720,
    // a total the client is never told beforehand, hence chunked framing.
    request.body_source = [&]() -> std::optional<std::string> {
        if (pieces == 20) return std::nullopt;
        ++pieces;
        return std::string(65536, 'u');
    };
    auto response = client().send(request);
    ASSERT_TRUE(response) << response.error().text;
    // Nothing after the last bar means that no Expect header was sent. libcurl can add "Expect:
    // 100-continue" to an upload and then hold the body back for a while, waiting for the server's
    // word.
    EXPECT_EQ(response->body, std::to_string(20 * 65536) + "|chunked|");
}

TEST_F(HttpClientTest, StreamedUploadNeverFollowsARedirect) {
    int pieces = 0;
    net::Request request{.reply_limit = kWhole};
    request.method = "POST";
    request.url = server.url("/moved");
    // Yields three pieces and ends on the fourth call. The source is used up by the first sending,
    // so there is nothing left to repeat at another address.
    request.body_source = [&]() -> std::optional<std::string> {
        if (pieces++ == 3) return std::nullopt;
        return std::string(1000, 'u');
    };
    // Five redirects are allowed, so the limit cannot be why the 307 comes back as the final
    // answer.
    auto response = client({.max_redirects = 5}).send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 307);
    EXPECT_EQ(counted.load(), 0u);
}

TEST_F(HttpClientTest, FailuresCarryTheirStageAndText) {
    // The text names the address first asked, not the one reached: /hop/3 with two redirects
    // allowed fails further along the chain but is reported as /hop/3. Body failures carry no
    // address, and neither does "not a url", which cannot be parsed as one, while the ftp address
    // can and is named.
    struct Case {
        const char* label;
        net::ClientOptions options;
        std::string url;
        HttpFailure::Stage stage;
        std::string text;
    } cases[] = {
        {"no head within the limit",
         {.total_timeout = 300ms},
         server.url("/slow-head"),
         HttpFailure::Stage::send,
         "error sending request for url (" + server.url("/slow-head") + ")"},
        {"body cut by the limit",
         {.total_timeout = 500ms},
         server.url("/stalling-body"),
         HttpFailure::Stage::body,
         "request or response body error"},
        {"silent before the head",
         {.idle_timeout = 200ms},
         server.url("/slow-head"),
         HttpFailure::Stage::send,
         "error sending request for url (" + server.url("/slow-head") + ")"},
        {"silent within the body",
         {.idle_timeout = 200ms},
         server.url("/stalling-body"),
         HttpFailure::Stage::body,
         "request or response body error"},
        {"one redirect too many",
         {.max_redirects = 2},
         server.url("/hop/3"),
         HttpFailure::Stage::redirect,
         "error following redirect for url (" + server.url("/hop/3") + ")"},
        {"refused connection",
         {},
         "http://127.0.0.1:1/x",
         HttpFailure::Stage::send,
         "error sending request for url (http://127.0.0.1:1/x)"},
        {"no URL", {}, "not a url", HttpFailure::Stage::build, "builder error"},
        {"other scheme",
         {},
         "ftp://127.0.0.1/f",
         HttpFailure::Stage::build,
         "builder error for url (ftp://127.0.0.1/f)"},
    };
    // Both limits are tried on both silent routes: 200 to 500 ms against a silence of 5 s. Whether
    // the head had arrived decides between the send and the body stage.
    for (auto& c : cases) {
        auto response = client(c.options).get(c.url, kWhole);
        ASSERT_FALSE(response) << c.label;
        EXPECT_EQ(response.error().stage, c.stage) << c.label;
        EXPECT_EQ(response.error().text, c.text) << c.label;
    }
}

// Each way a request can fail against loopback, as its kind and the words staff read; libcurl's own stay in
// the cause.
TEST_F(HttpClientTest, FailuresAreToldInChineseByWhatWentWrong) {
    using Kind = HttpFailure::Kind;
    using Stage = HttpFailure::Stage;
    // Declared before the authority and the server that use its files, so it is destroyed after
    // them.
    test_support::TempDir dir;
    std::string error;
    test_support::TestCa ca(dir, error);
    // The authority reports trouble through this string, so it is checked before the certificate
    // paths are used.
    ASSERT_EQ(error, "");
    // The clients below are not given this authority as a trust anchor, which is what makes the
    // certificate untrusted to them.
    test_support::LoopbackServer<httplib::SSLServer> secure(ca.certificate().c_str(), ca.key().c_str());
    secure.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    secure.start();
    // A label longer than 63 bytes is refused by the resolver itself, before any name server is asked.
    const std::string unresolvable = "http://" + std::string(64, 'a') + ".example/";

    // The text is compared with the library's own constants, so a rewording there needs no change
    // here, while a failure sorted under the wrong constant still shows.
    struct Case {
        const char* label;
        net::ClientOptions options;
        std::string url;
        Stage stage;
        Kind kind;
        std::string_view text;
    } cases[] = {
        {"refused port", {}, "http://127.0.0.1:1/", Stage::send, Kind::connect, net::kUnreachableText},
        {"silent server",
         {.total_timeout = 300ms},
         server.url("/slow-head"),
         Stage::send,
         Kind::timeout,
         net::kTimedOutText},
        {"silent server, idle limit",
         {.idle_timeout = 200ms},
         server.url("/slow-head"),
         Stage::send,
         Kind::timeout,
         net::kTimedOutText},
        {"untrusted certificate", {}, secure.url("/", "https"), Stage::send, Kind::tls, net::kTlsFailedText},
        {"https to a plain http port",
         {},
         server.url("/text", "https"),
         Stage::send,
         Kind::tls_handshake,
         net::kTlsHandshakeText},
        {"plain http to a TLS port", {}, secure.url("/"), Stage::send, Kind::other, net::kRequestFailedText},
        {"unresolvable name", {}, unresolvable, Stage::send, Kind::resolve, net::kUnresolvedText},
        {"cut body", {}, server.url("/cut"), Stage::body, Kind::other, net::kBodyCutText},
        {"body stalled past the limit",
         {.total_timeout = 500ms},
         server.url("/stalling-body"),
         Stage::body,
         Kind::timeout,
         net::kTimedOutText},
        {"no URL", {}, "not a url", Stage::build, Kind::address, net::kBadAddressText},
        {"other scheme", {}, "ftp://127.0.0.1/f", Stage::build, Kind::address, net::kBadAddressText},
    };
    for (auto& c : cases) {
        // A proxy set in the environment would answer in place of the refused port or the
        // unresolvable name and change the kind of failure.
        c.options.proxy = net::ProxyMode::none;
        auto response = client(c.options).get(c.url, kWhole);
        ASSERT_FALSE(response) << c.label;
        // The cause is printed on a mismatch because it holds the underlying error, which the
        // stage and kind no longer show.
        EXPECT_EQ(response.error().stage, c.stage) << c.label << ": " << response.error().cause;
        EXPECT_EQ(response.error().kind, c.kind) << c.label << ": " << response.error().cause;
        EXPECT_EQ(net::failure_in_chinese(response.error()), c.text) << c.label;
        // refused is set for the refused port alone; timeouts, TLS and name failures leave it
        // false.
        EXPECT_EQ(response.error().refused, c.kind == Kind::connect) << c.label;
    }

    // The trust anchor is read when the client is created, so a missing file shows up here and not
    // at the first request.
    auto unreadable = HttpClient::create({.extra_trust_anchor_pem = (dir.path() / "missing.pem").string()});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, Kind::settings);
    EXPECT_EQ(net::failure_in_chinese(unreadable.error()), net::kBadClientSettingsText);
}

TEST_F(HttpClientTest, AReplyPastItsLimitFailsAtOnce) {
    // The limit covers both head and body, and holds whether the body is collected or handed to a
    // sink. /big declares 4 MiB against a limit of 1 MiB, and the endless body declares no length
    // at all.
    struct Case {
        const char* label;
        std::string path;
        std::size_t limit;
        bool sink;
    } cases[] = {
        {"endless body", "/endless", 64 * 1024, false},
        {"endless body into a sink", "/endless", 64 * 1024, true},
        {"declared body", "/big", 1 << 20, false},
        {"head alone", "/tall-head", 64 * 1024, false},
    };
    for (const auto& c : cases) {
        std::size_t seen = 0;
        net::Request request{.reply_limit = net::ReplyLimit::at_most(c.limit)};
        request.url = server.url(c.path);
        if (c.sink)
            request.on_body = [&](std::string_view piece) {
                seen += piece.size();
                return true;
            };
        // The time limit is a backstop: if the size limit failed to act, the endless body would
        // end as a timeout with another stage instead of hanging the test.
        auto response = client({.total_timeout = 20s}).send(request);
        ASSERT_FALSE(response) << c.label;
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::too_large) << c.label;
        EXPECT_EQ(response.error().text, "响应过大") << c.label;
        // A sink must not be handed more than the limit, even by the piece that crosses it.
        // Without a sink seen stays 0.
        EXPECT_LE(seen, c.limit) << c.label;
    }
    // Within the limit, and past a redirect whose own head is not counted, the reply arrives whole.
    auto whole = client().get(server.url("/big"), net::ReplyLimit::at_most((4 << 20) + 1024));
    ASSERT_TRUE(whole) << whole.error().text;
    // The limit was the body's size plus 1024 bytes because the head is counted too; the body's
    // size alone would have been too little.
    EXPECT_EQ(whole->body.size(), 4u << 20);
    auto redirected = client({.max_redirects = 3}).get(server.url("/hop/3"), net::ReplyLimit::at_most(300));
    ASSERT_TRUE(redirected) << redirected.error().text;
    EXPECT_EQ(redirected->body, "arrived");
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimitAndSchemeCaseDoesNotMatter) {
    // Two redirects against a limit of two: the limit is the number that may be followed, not the
    // number at which the client fails.
    auto response = client({.max_redirects = 2}).get(server.url("/hop/2", "HTTP"), kWhole);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "arrived");
    // The response carries the address that finally answered, not the one asked for.
    EXPECT_EQ(response->url, server.url("/hop/0"));
}

TEST_F(HttpClientTest, RedirectsToPlainHttpRefusedWhenOnlyHttpsMayFollow) {
    auto refused =
        client({.max_redirects = 2, .https_redirects_only = true}).get(server.url("/hop/1"), kWhole);
    ASSERT_FALSE(refused);
    // This refusal comes back at the send stage, not the redirect stage, so callers must tell it
    // apart by its kind.
    EXPECT_EQ(refused.error().stage, HttpFailure::Stage::send);
    EXPECT_EQ(refused.error().kind, HttpFailure::Kind::scheme_redirect);
    EXPECT_EQ(net::failure_in_chinese(refused.error()), net::kSchemeRedirectText);
    // The same request without the option succeeds, so the option alone caused the refusal.
    EXPECT_TRUE(client({.max_redirects = 2}).get(server.url("/hop/1"), kWhole));
}

// A redirect to an address that is neither http nor https is never followed, whatever else the client
// allows, and is told as such; only plain http under https_redirects_only is the https refusal.
TEST_F(HttpClientTest, RedirectsToNeitherHttpNorHttpsAreToldAsSuch) {
    using Kind = HttpFailure::Kind;
    // The ftp and ws locations point at a port that does listen, so a client that wrongly followed
    // them would not be stopped by a refused connection.
    const std::string port = std::to_string(server.port);
    struct Case {
        std::string location;
        net::ClientOptions options;
        Kind kind;
        std::string_view text;
    } cases[] = {
        {"ftp://127.0.0.1:" + port + "/hop/0",
         {},
         Kind::other_scheme_redirect,
         net::kOtherSchemeRedirectText},
        {"FTP://127.0.0.1/f", {}, Kind::other_scheme_redirect, net::kOtherSchemeRedirectText},
        {"file:///etc/hostname", {}, Kind::other_scheme_redirect, net::kOtherSchemeRedirectText},
        {"data:text/plain,arrived", {}, Kind::other_scheme_redirect, net::kOtherSchemeRedirectText},
        {"ws://127.0.0.1:" + port + "/hop/0", {}, Kind::other_scheme_redirect, net::kOtherSchemeRedirectText},
        {"ftp://127.0.0.1:" + port + "/hop/0",
         {.https_redirects_only = true},
         Kind::other_scheme_redirect,
         net::kOtherSchemeRedirectText},
        {"file:///etc/hostname",
         {.same_host_redirects_only = true},
         Kind::other_scheme_redirect,
         net::kOtherSchemeRedirectText},
        {server.url("/hop/0"),
         {.https_redirects_only = true},
         Kind::scheme_redirect,
         net::kSchemeRedirectText},
    };
    for (auto& c : cases) {
        // Redirects must be allowed, or the reply would not be followed at all and the scheme
        // would go untested.
        c.options.max_redirects = 3;
        // The location travels inside a query value and is decoded by the route:
        // "data:text/plain,arrived" is sent as "data%3Atext%2Fplain%2Carrived".
        auto response = client(c.options).get(
            server.url("/redirect?to=" + net::percent_encode_query_value(c.location)), kWhole);
        ASSERT_FALSE(response) << c.location;
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::send)
            << c.location << ": " << response.error().cause;
        EXPECT_EQ(response.error().kind, c.kind) << c.location << ": " << response.error().cause;
        EXPECT_EQ(net::failure_in_chinese(response.error()), c.text) << c.location;
    }
}

// Held to its host and port, a client follows a redirect there (written relative or whole, in any letter
// case) and refuses one anywhere else before that address is asked.
TEST_F(HttpClientTest, RedirectsElsewhereRefusedWhenHeldToTheSameHost) {
    // Declared before both servers, whose handlers hold a reference to it, so it outlives them.
    std::atomic<int> elsewhere_asked{0};
    test_support::LoopbackServer<> other_host;
    test_support::LoopbackServer<> other_port;
    for (auto* other : {&other_host, &other_port})
        other->server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            ++elsewhere_asked;
            response.set_content("elsewhere", "text/plain");
        });
    // Uses the first server's port on another address, so only the host differs. The other server
    // differs only in its port, and each half of the comparison is tested by itself.
    other_host.start("127.0.0.2", server.port);
    other_port.start();
    auto moved = [&](const std::string& location) {
        return server.url("/redirect?to=" + net::percent_encode_query_value(location));
    };
    const std::string port = std::to_string(server.port);
    struct Case {
        std::string location;
        bool followed;
    } cases[] = {
        {"/hop/0", true},
        {"hop/0", true},
        {server.url("/hop/0"), true},
        {"HTTP://127.0.0.1:" + port + "/hop/0", true},
        {other_host.url("/hop/0"), false},
        {"//127.0.0.2:" + port + "/hop/0", false},
        {"http://localhost:" + port + "/hop/0", false},
        {other_port.url("/hop/0"), false},
        {"http://127.0.0.1/hop/0", false},
    };
    // One client serves all the cases, so a refused redirect must also leave it fit for the next
    // request.
    HttpClient held = client({.max_redirects = 3, .same_host_redirects_only = true});
    for (const Case& c : cases) {
        auto response = held.get(moved(c.location), kWhole);
        if (c.followed) {
            ASSERT_TRUE(response) << c.location << ": " << response.error().text;
            EXPECT_EQ(response->body, "arrived") << c.location;
        } else {
            ASSERT_FALSE(response) << c.location;
            // Unlike a refused scheme, a refused host or port is reported at the redirect stage.
            EXPECT_EQ(response.error().stage, HttpFailure::Stage::redirect) << c.location;
            EXPECT_EQ(response.error().cause, net::kRedirectElsewhereText) << c.location;
        }
    }
    // The count shows that the refusals came before any request was made, which the failures alone
    // would not prove.
    EXPECT_EQ(elsewhere_asked.load(), 0);
    // Not held, the same client settings follow it there.
    auto followed = client({.max_redirects = 3}).get(moved(other_host.url("/hop/0")), kWhole);
    ASSERT_TRUE(followed) << followed.error().text;
    EXPECT_EQ(elsewhere_asked.load(), 1);
}

TEST_F(HttpClientTest, HeadTakesTheAnswersHeadWithoutWaitingForABody) {
    net::Request request{.reply_limit = kWhole};
    request.method = "HEAD";
    request.url = server.url("/big");
    // The answer declares 4 MiB but sends none of it, as HEAD requires. A client that waited for
    // the declared bytes would run into the 3 s limit and fail.
    auto response = client({.total_timeout = 3s}).send(request);
    ASSERT_TRUE(response) << response.error().text << ": " << response.error().cause;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentOrNone) {
    test_support::LoopbackServer<> proxy;
    // For plain http a proxy is sent the request itself, so an ordinary server that matches every
    // path can play the part.
    proxy.server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    proxy.start();
    // The target is not loopback by name so that no built-in proxy exception applies.
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::unsetenv("no_proxy");
    // Names under .invalid never resolve, so an answer can only have come through the proxy. The
    // client is created after the variable is set.
    auto through = client().get("http://target.invalid/x", kWhole);
    auto direct =
        client({.total_timeout = 3s, .proxy = net::ProxyMode::none}).get(server.url("/text"), kWhole);
    ::unsetenv("http_proxy");
    // Checked only after http_proxy is unset: a failing ASSERT leaves the test at once and would
    // leave the variable set for later tests in the same process.
    ASSERT_TRUE(through) << through.error().text;
    EXPECT_EQ(through->body, "via proxy");
    ASSERT_TRUE(direct) << direct.error().text;
    EXPECT_EQ(direct->status, 200);
}

TEST_F(HttpClientTest, AnAnswerThatComesWhileTheBodyStreamsIsReportedAtOnce) {
    long status = 0;
    net::Request request{.reply_limit = kWhole};
    request.method = "POST";
    request.url = server.url("/head-at-once");
    // Never yields an empty optional, so the upload cannot finish and the head has to be noticed
    // while pieces are still being sent.
    request.body_source = [] { return std::optional<std::string>(std::string(65536, 'u')); };
    request.on_head = [&](long code) {
        status = code;
        return false;
    };
    auto started = std::chrono::steady_clock::now();
    auto response = client({.total_timeout = 60s}).send(request);
    ASSERT_TRUE(response) << response.error().text << ": " << response.error().cause;
    EXPECT_TRUE(response->dropped);
    EXPECT_EQ(status, 200);
    // The endless body would stream until the 60 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HttpClientTest, SessionsKeepTheirOwnConnections) {
    auto shared = client();
    // Returns the port the server saw for this session. A failed request is recorded and gives an
    // empty string, so the caller can go on comparing.
    auto port_of = [&](net::HttpSession& session) {
        auto response = session.send({.url = server.url("/port"), .reply_limit = kWhole});
        EXPECT_TRUE(response) << response.error().text;
        return response ? response->body : std::string();
    };
    // A connection left idle by one session is not taken by another.
    auto first = shared.session();
    auto second = shared.session();
    std::string first_port = port_of(first);
    // The first session's connection is idle and still open at this point, so it could have been
    // reused; a different port shows that it was not.
    EXPECT_NE(port_of(second), first_port);
    EXPECT_EQ(port_of(first), first_port);

    // Sessions in concurrent threads each stay on a connection of their own.
    constexpr int kThreads = 4;
    // Sized before the threads start, so each one appends to its own element and the outer vector
    // never changes under them.
    std::vector<std::vector<std::string>> ports(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            auto session = shared.session();
            for (int i = 0; i < 10; ++i) ports[t].push_back(port_of(session));
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& seen : ports) {
        ASSERT_EQ(seen.size(), 10u);
        // Ten requests with one distinct port among them: the session kept its connection
        // throughout.
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
        distinct.insert(seen.front());
    }
    // As many ports as threads, so no two sessions shared a connection.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(HttpClientTest, AStopEndsTheExchangeWhereverItWaits) {
    // Each row stops the exchange in a different wait. The zero delay means stopped before it
    // begins, and must cancel even a request that would be answered at once.
    struct Case {
        const char* label;
        const char* method;
        const char* path;
        std::chrono::milliseconds stop_after;
    } cases[] = {
        {"stopped before sending", "GET", "/text", 0ms},
        {"waiting for the head", "GET", "/slow-head", 200ms},
        {"waiting for more body", "GET", "/stalling-body", 200ms},
        {"streaming a body nobody reads", "POST", "/never-read", 200ms},
    };
    for (const auto& c : cases) {
        std::stop_source stop;
        net::Request request{.reply_limit = kWhole};
        request.method = c.method;
        request.url = server.url(c.path);
        request.stop = stop.get_token();
        if (std::string_view(c.method) == "POST")
            request.body_source = [] { return std::optional<std::string>(std::string(65536, 'u')); };
        // Must come before the sending starts, or the quick /text could finish first. The second
        // request_stop below then has no effect.
        if (c.stop_after == 0ms) stop.request_stop();
        // send blocks, so it runs on a thread of its own while this one requests the stop. It
        // refers to the local request, which stays alive because get() waits for the thread before
        // the loop moves on.
        auto sending =
            std::async(std::launch::async, [&] { return client({.total_timeout = 10s}).send(request); });
        std::this_thread::sleep_for(c.stop_after);
        auto stopped_at = std::chrono::steady_clock::now();
        stop.request_stop();
        auto response = sending.get();
        auto took = std::chrono::steady_clock::now() - stopped_at;
        ASSERT_FALSE(response) << c.label;
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::cancelled) << c.label;
        EXPECT_EQ(response.error().text, "request cancelled") << c.label;
        // Well short of the 10 s limit the exchange would otherwise have run into, however busy the machine.
        EXPECT_LT(took, 5s) << c.label;
    }
}

// An answer whose head is too large to read (one header past what libcurl holds, or all of them together) is
// told as the server's; a connection reset in the middle of a head is still the network's.
TEST(HttpClientHeads, AHeadTooLargeToReadIsTheServersAndACutOneTheNetworks) {
    // Builds a complete answer as raw bytes, with a declared two-byte body, so that an unusual
    // header is the one thing wrong with it.
    auto head = [](std::string status, std::string headers) {
        return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
    };
    // Each line is 1,014 to 1,016 bytes with its ending: 400 lines make 406,290 bytes, which is
    // too much head, and 150 make 152,290, which is still read until the connection breaks.
    auto lines = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
        return out;
    };
    // 204,800 bytes in a single header, to pass the limit on one line where the tall head passes
    // the limit on all of them together.
    const std::string wide(200 * 1024, 'w');
    // The answers marked true stop inside the X-Half header, without the blank line that would end
    // the head. The tall one shows that a long head which breaks off is not mistaken for one that
    // is too large.
    const std::map<std::string, test_support::RawHttpServer::Answer> answers = {
        {"/long-location", {head("302 Found", "Location: /" + wide + "\r\n")}},
        {"/long-header", {head("200 OK", "X-Wide: " + wide + "\r\n")}},
        {"/tall-head", {head("200 OK", lines(400))}},
        {"/cut-head", {"HTTP/1.1 200 OK\r\nX-Half: ab", true}},
        {"/cut-tall-head", {"HTTP/1.1 200 OK\r\n" + lines(150) + "X-Half: ab", true}},
    };
    // Holds a reference to the answers, which are declared first and so outlive it. at() throws
    // for a target that is not in the table.
    test_support::RawHttpServer server([&](const std::string& target) { return answers.at(target); });
    // /long-header is tried with and without a reply limit: one line too large to read is told as
    // head_too_large either way, although it also exceeds the 64 KiB limit.
    struct Case {
        std::string path;
        net::ReplyLimit limit;
        HttpFailure::Kind kind;
        std::string_view text;
    } cases[] = {
        {"/long-location", kWhole, HttpFailure::Kind::head_too_large, net::kHeadTooLargeText},
        {"/long-header", kWhole, HttpFailure::Kind::head_too_large, net::kHeadTooLargeText},
        {"/long-header", net::ReplyLimit::at_most(64 * 1024), HttpFailure::Kind::head_too_large,
         net::kHeadTooLargeText},
        {"/tall-head", kWhole, HttpFailure::Kind::head_too_large, net::kHeadTooLargeText},
        {"/cut-head", kWhole, HttpFailure::Kind::other, net::kRequestFailedText},
        {"/cut-tall-head", kWhole, HttpFailure::Kind::other, net::kRequestFailedText},
    };
    for (const auto& c : cases) {
        // Redirects are allowed so that /long-location would be followed if its head could be
        // read; it fails while the 302 itself is being received.
        auto response = client({.total_timeout = 20s, .max_redirects = 3}).get(server.url(c.path), c.limit);
        ASSERT_FALSE(response) << c.path;
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::send)
            << c.path << ": " << response.error().cause;
        EXPECT_EQ(response.error().kind, c.kind) << c.path << ": " << response.error().cause;
        EXPECT_EQ(net::failure_in_chinese(response.error()), c.text) << c.path;
    }
}

TEST(StatusWithReason, StandardPhraseOrUnknown) {
    EXPECT_EQ(net::status_with_reason(404), "404 Not Found");
    EXPECT_EQ(net::status_with_reason(503), "503 Service Unavailable");
    // 499 has no standard phrase, so a fixed placeholder follows the number and the text keeps its
    // shape.
    EXPECT_EQ(net::status_with_reason(499), "499 <unknown status code>");
}

TEST(PercentEncoding, OnlyUnreservedAsciiStaysAsItIs) {
    EXPECT_EQ(net::percent_encode_query_value("Az09-._~"), "Az09-._~");
    // A space becomes %20 and not a plus sign, and a literal plus becomes %2B, so the value reads
    // the same whether or not the receiver takes plus for a space.
    EXPECT_EQ(net::percent_encode_query_value("a b&c=d+e/f?%"), "a%20b%26c%3Dd%2Be%2Ff%3F%25");
    // Encoding works on bytes, not characters: this one is three bytes in UTF-8 and so gives three
    // escapes.
    EXPECT_EQ(net::percent_encode_query_value("张"), "%E5%BC%A0");
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would end there and be empty.
    EXPECT_EQ(net::percent_encode_query_value(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

TEST(HttpClientCreate, UnreadableTrustAnchorIsABuilderError) {
    auto made = HttpClient::create({.extra_trust_anchor_pem = "/nonexistent/ca.pem"});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "builder error");
}

// Where a redirect a caller follows itself leads: anywhere over http or https, relative to the address asked.
TEST(RedirectTarget, ResolvedAgainstTheAddressAskedOverHttpOrHttps) {
    // Has a directory and a query so that relative locations show what is kept: "other.bin" lands
    // under /dl/ and x=1 is dropped.
    const std::string from = "http://127.0.0.1:8080/dl/file.bin?x=1";
    // An empty target means the redirect cannot be followed, either because its scheme is neither
    // http nor https or because the address does not parse, as with the unclosed bracket. A
    // location that starts with // takes its scheme from the address asked, and an upper-case
    // scheme comes back in lower case.
    struct Case {
        std::string location;
        std::optional<std::string> target;
    } cases[] = {
        {"/lantest.bin", "http://127.0.0.1:8080/lantest.bin"},
        {"other.bin", "http://127.0.0.1:8080/dl/other.bin"},
        {"HTTP://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
        {"http://127.0.0.2:8081/a?b=c", "http://127.0.0.2:8081/a?b=c"},
        {"//127.0.0.2:8080/a", "http://127.0.0.2:8080/a"},
        {"https://localhost/a", "https://localhost/a"},
        {"ftp://127.0.0.1:8080/a", std::nullopt},
        {"http://[::1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(net::redirect_target(from, c.location), c.target) << c.location;
    // With no valid address to resolve against, even a well-formed relative location leads
    // nowhere.
    EXPECT_EQ(net::redirect_target("not a url", "/b"), std::nullopt);
}

}  // namespace
