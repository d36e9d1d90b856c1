// Every reader of an address literal answers through IpAddress: each keeps the families it accepts, and
// all refuse the same malformed texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ai/service/service_settings.hpp"
#include "core/json/json.hpp"
#include "core/net/ip_address.hpp"
#include "host/ipv4_text.hpp"
#include "latency/host_utils.hpp"
#include "region/ip_region.hpp"
#include "repair/install.hpp"

namespace {

using namespace pathlyra;

enum class Family { none, v4, v6 };

struct Literal {
    std::string text;
    Family family;
    std::string canonical;  // empty when refused
};

const std::vector<Literal> kLiterals = {
    {"192.168.1.1", Family::v4, "192.168.1.1"},
    {"0.0.0.0", Family::v4, "0.0.0.0"},
    {"255.255.255.255", Family::v4, "255.255.255.255"},
    {"01.2.3.4", Family::none, ""},  // a leading zero reads as octal elsewhere: refused
    {"1.2.3", Family::none, ""},
    {"1.2.3.256", Family::none, ""},
    {"0x1.2.3.4", Family::none, ""},
    {" 1.2.3.4", Family::none, ""},
    {"1.2.3.4 ", Family::none, ""},
    {"::1", Family::v6, "::1"},
    {"2001:DB8:0:0:0:0:0:1", Family::v6, "2001:db8::1"},
    {"::ffff:1.2.3.4", Family::v6, "::ffff:1.2.3.4"},
    {"fe80::1%eth0", Family::none, ""},  // a zone names a link of this machine, not an address
    {"1::2::3", Family::none, ""},
    {"", Family::none, ""},
};

TEST(IpLiterals, EachReaderKeepsItsFamiliesAndRefusesTheSameTexts) {
    for (const auto& [text, family, canonical] : kLiterals) {
        SCOPED_TRACE(text);
        const bool v4 = family == Family::v4;
        const bool v6 = family == Family::v6;
        auto parsed = IpAddress::parse(text);
        EXPECT_EQ(parsed ? parsed->text() : "", canonical);
        EXPECT_EQ(IpAddress::parse_v4(text).has_value(), v4);
        EXPECT_EQ(IpAddress::parse_v6(text).has_value(), v6);
        // IPv4 alone
        EXPECT_EQ(host::is_ipv4_address(text), v4);
        json::Json resolvers = json::Json::array({text, "9.9.9.9"});
        EXPECT_EQ(repair::public_resolvers_from_setting(&resolvers).has_value(), v4);
        // both families
        EXPECT_EQ(region::canonical_ip(text).value_or(""), canonical);
        EXPECT_EQ(latency::is_ip_literal(text), v4 || v6);
        // IPv6 alone, brackets or not
        EXPECT_EQ(latency::is_ipv6_literal(text), v6);
        EXPECT_EQ(latency::is_ipv6_literal("[" + text + "]"), v6);
        json::Json host = "[" + text + "]";
        EXPECT_EQ(ai::http_address_from_host_setting(&host, "tokenServiceHost", 18080).has_value(), v6);
    }
}

// Brackets belong to a URL's host: only the ping target's reader takes them off.
TEST(IpLiterals, OnlyThePingTargetReaderTakesBracketsOff) {
    EXPECT_TRUE(latency::is_ipv6_literal("[::1]"));
    EXPECT_FALSE(latency::is_ip_literal("[::1]"));
    EXPECT_FALSE(IpAddress::parse("[::1]"));
    EXPECT_FALSE(region::canonical_ip("[::1]"));
}

TEST(IpLiterals, ReadersOfWholeTextsRefuseAnEmbeddedNul) {
    const std::string text("1.2.3.4\0.5", 10);
    EXPECT_FALSE(host::is_ipv4_address(text));
    EXPECT_FALSE(region::canonical_ip(text));
}

TEST(IpLiterals, AnIpv6HostOfAUrlIsWrittenCanonically) {
    EXPECT_EQ(latency::host_from_url("http://[2001:DB8:0::1]:8080/x"), "[2001:db8::1]");
    EXPECT_EQ(latency::host_from_url("10.0.0.1/path"), "10.0.0.1");
}

}  // namespace
