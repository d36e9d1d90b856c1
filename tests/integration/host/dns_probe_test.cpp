// The DNS server text: a TXT question put to a name server of the test's own on port 53 of a private
// loopback, then the resolver configuration of a fixture tree.
#include "host/dns_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/fixture_tree.hpp"
#include "support/netns.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

// Answers every TXT question for one name with fixed records; stays silent when told to.
class TxtResponder {
  public:
    TxtResponder(std::string name, std::vector<std::vector<std::string>> records, bool silent = false)
        : name_(std::move(name)), records_(std::move(records)), silent_(silent) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~TxtResponder() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    int questions() const { return questions_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            unsigned char query[512];
            sockaddr_in peer{};
            socklen_t peer_size = sizeof peer;
            ssize_t got =
                ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
            if (got < 12) continue;
            ++questions_;
            if (silent_) continue;
            std::string answer =
                respond(std::string(reinterpret_cast<char*>(query), static_cast<std::size_t>(got)));
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_size);
        }
    }
    std::string respond(const std::string& query) {
        // The question: labels from byte 12 to the zero length, then type and class.
        std::size_t end = 12;
        while (end < query.size() && query[end] != 0) end += static_cast<unsigned char>(query[end]) + 1;
        std::string question = query.substr(12, end + 5 - 12);
        std::string asked;
        for (std::size_t i = 12; i < end; i += static_cast<unsigned char>(query[i]) + 1)
            asked += (asked.empty() ? "" : ".") + query.substr(i + 1, static_cast<unsigned char>(query[i]));
        bool known = asked == name_;
        auto u16 = [](std::size_t v) {
            return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
        };
        std::string out = query.substr(0, 2) + u16(known ? 0x8180 : 0x8183) + u16(1) +
                          u16(known ? records_.size() : 0) + u16(0) + u16(0) + question;
        if (!known) return out;
        for (const auto& strings : records_) {
            std::string data;
            for (const auto& piece : strings) data += static_cast<char>(piece.size()) + piece;
            out += u16(0xC00C) + u16(16) + u16(1) + u16(0) + u16(60) + u16(data.size()) + data;
        }
        return out;
    }

    std::string name_;
    std::vector<std::vector<std::string>> records_;
    bool silent_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

class DnsProbe : public ::testing::Test {
  protected:
    DnsProbe() {
        test_support::write_tree(config_.path(), {{"etc/resolv.conf", "nameserver 127.0.0.53\n"},
                                                  {"run/systemd/resolve/resolv.conf",
                                                   "nameserver 192.168.1.1\nnameserver 223.5.5.5\n"}});
    }
    // Runs the probe in a private namespace beside a responder; skips when namespaces are not allowed.
    std::string probe(const std::vector<std::vector<std::string>>& records, bool silent = false,
                      int* asked = nullptr) {
        std::string text;
        std::string why_not;
        bool ran = test_support::run_in_private_netns(
            [&] {
                TxtResponder responder("echo.test", records, silent);
                ASSERT_TRUE(responder.bound());
                text = host::probe_dns_servers({"echo.test", "127.0.0.1", config_.path(), {1s, 1}});
                if (asked) *asked = responder.questions();
            },
            why_not);
        if (!ran) throw std::runtime_error(why_not);
        return text;
    }
    test_support::TempDir config_;
};

TEST_F(DnsProbe, TheFirstTxtValueShapedLikeAnAddress) {
    try {
        EXPECT_EQ(probe({{"v=spf1 -all"}, {" 203.0.113.9 ", "second string"}, {"198.51.100.1"}}),
                  "203.0.113.9");
        // No private-address test on this road.
        EXPECT_EQ(probe({{"10.0.0.53"}}), "10.0.0.53");
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << error.what();
    }
}

TEST_F(DnsProbe, ResolverConfigurationWhenTheEchoGivesNoAddress) {
    try {
        // A stub in resolv.conf: its upstream servers count, the first public one of them.
        EXPECT_EQ(probe({{"policy"}, {"::1"}}), "223.5.5.5");
        int asked = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(probe({}, true, &asked), "223.5.5.5");
        EXPECT_EQ(asked, 1);  // one try, bounded by its wait
        // The responder never answers: the wait, not the responder, ended the question.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << error.what();
    }
}

TEST_F(DnsProbe, NoEchoConfiguredNoQuestion) {
    EXPECT_EQ(host::probe_dns_servers({"", "", config_.path()}), "223.5.5.5");
    test_support::TempDir empty;
    EXPECT_EQ(host::probe_dns_servers({"", "", empty.path()}), "N/A");
}

}  // namespace
