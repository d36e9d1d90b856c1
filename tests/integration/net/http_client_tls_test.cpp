#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "platform/child_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

void openssl(const test_support::TempDir& dir, std::vector<std::string> arguments) {
    for (auto& argument : arguments)
        if (argument.starts_with("@")) argument = (dir / argument.substr(1)).string();
    auto outcome = platform::run_child({"openssl", arguments, {}, 60s});
    ASSERT_TRUE(outcome && outcome->exit_code == 0) << (outcome ? outcome->standard_error : outcome.error());
}

// A certificate authority made for this test only, and a server certificate for 127.0.0.1 signed by it.
TEST(HttpClientTls, ExtraTrustAnchorIsTrustedBesidesTheSystemRoots) {
    test_support::TempDir dir;
    openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "@ca.key", "-out", "@ca.pem",
                  "-days", "1", "-subj", "/CN=Test Anchor"});
    openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "@server.key", "-out", "@server.csr",
                  "-subj", "/CN=127.0.0.1"});
    test_support::write_file(dir / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    openssl(dir, {"x509", "-req", "-in", "@server.csr", "-CA", "@ca.pem", "-CAkey", "@ca.key",
                  "-CAcreateserial", "-out", "@server.pem", "-days", "1", "-extfile", "@san.ext"});

    test_support::LoopbackServer<httplib::SSLServer> server((dir / "server.pem").c_str(),
                                                            (dir / "server.key").c_str());
    server.server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    server.start();

    auto plain = net::HttpClient::create({.total_timeout = 10s, .proxy = net::ProxyMode::none});
    ASSERT_TRUE(plain);
    auto refused = plain->get(server.url("/", "https"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, net::HttpFailure::Stage::send);

    auto anchored = net::HttpClient::create({.total_timeout = 10s,
                                             .proxy = net::ProxyMode::none,
                                             .extra_trust_anchor_pem = (dir / "ca.pem").string()});
    ASSERT_TRUE(anchored);
    auto response = anchored->get(server.url("/", "https"));
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->body, "secure");
}

}  // namespace
