/*
 * Runs one HTTPS server on loopback and fetches the same page with two clients that differ only in
 * the extra trust anchor, so the anchor alone accounts for the refusal turning into a reply.
 */
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// A certificate authority made for this test only, and a server certificate for 127.0.0.1 signed by it.
TEST(HttpClientTls, ExtraTrustAnchorIsTrustedBesidesTheSystemRoots) {
    test_support::TempDir dir;
    std::string error;
    test_support::TestCa ca(dir, error);
    ASSERT_EQ(error, "");

    // Declared after the folder and the authority, so it is destroyed before them.
    test_support::LoopbackServer<httplib::SSLServer> server(ca.certificate().c_str(), ca.key().c_str());
    server.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    server.start();

    auto plain = net::HttpClient::create({.total_timeout = 10s, .proxy = net::ProxyMode::none});
    ASSERT_TRUE(plain);
    auto refused = plain->get(server.url("/", "https"), net::ReplyLimit::at_most(1024));
    ASSERT_FALSE(refused);
    // The stage is checked too, so a failure at another stage does not pass for the expected
    // refusal.
    EXPECT_EQ(refused.error().stage, net::HttpFailure::Stage::send);

    auto anchored = net::HttpClient::create(
        {.total_timeout = 10s, .proxy = net::ProxyMode::none, .extra_trust_anchor_pem = ca.ca()});
    ASSERT_TRUE(anchored);
    auto response = anchored->get(server.url("/", "https"), net::ReplyLimit::at_most(1024));
    // Stops here on failure, because the body below exists only in a successful result.
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->body, "secure");
}

}  // namespace
