// The public address from echo services on loopback: a portal page, an untrusted certificate, a slow
// service and an address-shaped text that is no address are all passed over.
#include "host/public_ip.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "command/registry.hpp"
#include "host/install.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"
#include "support/test_ca.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

class PublicIp : public ::testing::Test {
  protected:
    void SetUp() override {
        auto answer = [this](std::string body, int status = 200) {
            return [this, body, status](const httplib::Request&, httplib::Response& response) {
                ++asked_;
                response.status = status;
                response.set_content(body, "text/plain");
            };
        };
        echo_.server.Get("/", answer("203.0.113.5\n"));
        echo_.server.Get("/ip", answer("\t198.51.100.7 \r\n", 500));
        echo_.server.Get("/portal", answer("<html><body>Please log in</body></html>"));
        echo_.server.Get("/shaped", answer("1.2.3."));
        echo_.server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            ++asked_;
            // Held far beyond the lookup's limit, until the test ends.
            std::unique_lock lock(slow_mutex_);
            slow_released_.wait_for(lock, 60s, [this] { return released_; });
            response.set_content("192.0.2.1", "text/plain");
        });
        // An address followed by more than an echo service ever sends, without end.
        echo_.server.Get("/flood", [this](const httplib::Request&, httplib::Response& response) {
            ++asked_;
            response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                std::string piece = offset == 0 ? "192.0.2.77" : std::string(65536, ' ');
                return sink.write(piece.data(), piece.size());
            });
        });
        echo_.start();
        std::string error;
        ca_.emplace(dir_, error);
        ASSERT_EQ(error, "");
        untrusted_.emplace(ca_->certificate().c_str(), ca_->key().c_str());
        untrusted_->server.Get("/", answer("192.0.2.99"));
        untrusted_->start();
    }

    void TearDown() override {
        std::lock_guard lock(slow_mutex_);
        released_ = true;
        slow_released_.notify_all();
    }

    std::mutex slow_mutex_;
    std::condition_variable slow_released_;
    bool released_ = false;
    test_support::LoopbackServer<> echo_;
    test_support::TempDir dir_;
    std::optional<test_support::TestCa> ca_;
    std::optional<test_support::LoopbackServer<httplib::SSLServer>> untrusted_;
    std::atomic<int> asked_{0};
};

TEST_F(PublicIp, TheFirstServiceThatAnswersAnAddress) {
    std::vector<std::string> services = {echo_.url("/portal"), untrusted_->url("/", "https"),
                                         echo_.url("/shaped"), echo_.url("/slow"), echo_.url("/")};
    EXPECT_EQ(host::lookup_public_ip(services, 5s), "203.0.113.5");
    EXPECT_EQ(asked_, 4);  // the untrusted service never got as far as a request
    // Whatever the status, only the text decides; it is trimmed of white space.
    EXPECT_EQ(host::lookup_public_ip({echo_.url("/ip"), echo_.url("/")}), "198.51.100.7");
}

TEST_F(PublicIp, AnEndlessAnswerIsDroppedAtItsLimitAndTheNextServiceAsked) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host::lookup_public_ip({echo_.url("/flood"), echo_.url("/")}, 60s), "203.0.113.5");
    // Ended by its size, long before the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(asked_, 2);
}

TEST_F(PublicIp, NoneAnswersOrNoneConfigured) {
    EXPECT_EQ(host::lookup_public_ip({echo_.url("/portal"), "http://127.0.0.1:1/"}), "N/A");
    EXPECT_EQ(host::lookup_public_ip({}), "N/A");
}

TEST_F(PublicIp, TheCommandAsksTheConfiguredServicesInOrder) {
    json::Json settings = {{"publicIpServices", {echo_.url("/portal"), echo_.url("/ip"), echo_.url("/")}}};
    test_support::CommandHarness harness;
    host::install(harness.registry, {&settings});
    EXPECT_EQ(harness.call("get_pc_public_ip")->text, "\"198.51.100.7\"");

    test_support::CommandHarness unset;
    host::install(unset.registry, {});
    EXPECT_EQ(unset.call("get_pc_public_ip")->text, "\"N/A\"");
}

}  // namespace
