#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "support/http_server.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using net::HttpClient;
using net::HttpFailure;

HttpClient client(net::ClientOptions options = {}) {
    auto made = HttpClient::create(std::move(options));
    EXPECT_TRUE(made);
    return std::move(*made);
}

class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server.Get("/text", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("ok \xFF end|" + request.get_header_value("X-Probe"), "text/plain");
        });
        server.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(4 << 20, 'x'), "application/octet-stream");
        });
        server.server.Get("/slow-head", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(1500ms);
            response.set_content("late", "text/plain");
        });
        server.server.Get("/stalling-body", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](size_t offset, httplib::DataSink& sink) {
                                                      if (offset == 0) return sink.write("first", 5);
                                                      std::this_thread::sleep_for(1500ms);
                                                      sink.done();
                                                      return true;
                                                  });
        });
        server.server.Get(R"(/hop/(\d+))",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              int left = std::stoi(request.matches[1]);
                              if (left == 0) return response.set_content("arrived", "text/plain");
                              response.set_redirect(server.url("/hop/" + std::to_string(left - 1)));
                          });
        server.server.Post("/count", [this](const httplib::Request& request, httplib::Response& response,
                                            const httplib::ContentReader& reader) {
            std::size_t bytes = 0;
            reader([&](const char*, size_t length) {
                bytes += length;
                return true;
            });
            counted += bytes;
            response.set_content(std::to_string(bytes) + "|" + request.get_header_value("Transfer-Encoding") +
                                     "|" + request.get_header_value("Expect"),
                                 "text/plain");
        });
        server.server.Post("/moved", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(server.url("/count"), 307);
        });
        server.start();
    }

    test_support::LoopbackServer<> server;
    std::atomic<std::size_t> counted{0};
};

TEST_F(HttpClientTest, GetCollectsBodyAndDecodesTextLossily) {
    auto response = client().get(server.url("/text"), {{"X-Probe", "p"}});
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->text(), "ok \uFFFD end|p");
    EXPECT_EQ(response->header("content-type"), "text/plain");
}

TEST_F(HttpClientTest, StreamsTheBodyAndCanDropItEarly) {
    std::size_t seen = 0;
    net::Request request;
    request.url = server.url("/big");
    request.on_body = [&](std::string_view piece) {
        seen += piece.size();
        return seen < 100000;
    };
    auto response = client().send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_TRUE(response->dropped);
    EXPECT_GE(seen, 100000u);
    EXPECT_LT(seen, 4u << 20);
    EXPECT_TRUE(response->body.empty());

    long status = 0;
    request.url = server.url("/missing");
    request.on_head = [&](long code) {
        status = code;
        return false;
    };
    response = client().send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(response->dropped);
}

TEST_F(HttpClientTest, StreamsAnUndeclaredUploadWithoutWaitingForContinue) {
    int pieces = 0;
    net::Request request;
    request.method = "POST";
    request.url = server.url("/count");
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body_source = [&]() -> std::optional<std::string> {
        if (pieces == 20) return std::nullopt;
        ++pieces;
        return std::string(65536, 'u');
    };
    auto response = client().send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, std::to_string(20 * 65536) + "|chunked|");
}

TEST_F(HttpClientTest, StreamedUploadNeverFollowsARedirect) {
    int pieces = 0;
    net::Request request;
    request.method = "POST";
    request.url = server.url("/moved");
    request.body_source = [&]() -> std::optional<std::string> {
        if (pieces++ == 3) return std::nullopt;
        return std::string(1000, 'u');
    };
    auto response = client({.max_redirects = 5}).send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 307);
    EXPECT_EQ(counted.load(), 0u);
}

TEST_F(HttpClientTest, FailuresCarryTheirStageAndText) {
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
    for (auto& c : cases) {
        auto response = client(c.options).get(c.url);
        ASSERT_FALSE(response) << c.label;
        EXPECT_EQ(response.error().stage, c.stage) << c.label;
        EXPECT_EQ(response.error().text, c.text) << c.label;
    }
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimitAndSchemeCaseDoesNotMatter) {
    auto response = client({.max_redirects = 2}).get(server.url("/hop/2", "HTTP"));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "arrived");
    EXPECT_EQ(response->url, server.url("/hop/0"));
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentOrNone) {
    test_support::LoopbackServer<> proxy;
    proxy.server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    proxy.start();
    // The target is not loopback by name so that no built-in proxy exception applies.
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::unsetenv("no_proxy");
    auto through = client().get("http://target.invalid/x");
    auto direct = client({.total_timeout = 3s, .proxy = net::ProxyMode::none}).get(server.url("/text"));
    ::unsetenv("http_proxy");
    ASSERT_TRUE(through) << through.error().text;
    EXPECT_EQ(through->body, "via proxy");
    ASSERT_TRUE(direct) << direct.error().text;
    EXPECT_EQ(direct->status, 200);
}

TEST(StatusWithReason, StandardPhraseOrUnknown) {
    EXPECT_EQ(net::status_with_reason(404), "404 Not Found");
    EXPECT_EQ(net::status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(net::status_with_reason(499), "499 <unknown status code>");
}

TEST(PercentEncoding, OnlyUnreservedAsciiStaysAsItIs) {
    EXPECT_EQ(net::percent_encode_query_value("Az09-._~"), "Az09-._~");
    EXPECT_EQ(net::percent_encode_query_value("a b&c=d+e/f?%"), "a%20b%26c%3Dd%2Be%2Ff%3F%25");
    EXPECT_EQ(net::percent_encode_query_value("张"), "%E5%BC%A0");
    EXPECT_EQ(net::percent_encode_query_value(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

TEST(HttpClientCreate, UnreadableTrustAnchorIsABuilderError) {
    auto made = HttpClient::create({.extra_trust_anchor_pem = "/nonexistent/ca.pem"});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "builder error");
}

}  // namespace
