/*
 * Turns site entries given as URLs, host names or addresses into bare hosts, then checks how such
 * a host is recognised as IPv6 and passed to ping. Brackets link the three functions:
 * host_from_url keeps those the entry had, is_ipv6_literal accepts an address with or without
 * them, and ping_operand takes them off.
 */
#include "latency/host_utils.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pathlyra::latency;

TEST(HostFromUrl, ExtractsTheHostOfEveryEntryForm) {
    struct Case {
        const char* entry;
        const char* host;
    } cases[] = {
        {"Example.TEST", "example.test"},
        {"  https://www.Example.test:8443/path?q=1#f ", "www.example.test"},
        {"HTTP://Upper.Test/x", "upper.test"},
        {"example.test:8080", "example.test"},
        {"10.0.0.1", "10.0.0.1"},
        {"http://10.0.0.1:81/", "10.0.0.1"},
        {"[2001:db8::1]:443", "[2001:db8::1]"},
        {"https://[2001:DB8::1]/x", "[2001:db8::1]"},
        {"bücher.test", "xn--bcher-kva.test"},
        {"2001:db8::1/path", "2001:db8::1"},
        {"::1", "::1"},
        {"", ""},
        {"   ", ""},
        {"/only/path", "only"},  // special URLs skip extra slashes before the host
        {"https://", "https"},   // no host: the text before the first "/" and its one ":"
    };
    // Results are lower case, without port, path or surrounding spaces; a name outside ASCII comes
    // back in its xn-- form.
    for (const auto& c : cases) EXPECT_EQ(host_from_url(c.entry), c.host) << c.entry;
}

TEST(IsIpv6Literal, AcceptsBracketsRejectsOthers) {
    struct Case {
        const char* text;
        // A zone suffix such as %eth0 makes the text no literal here, while an embedded IPv4 tail
        // is accepted.
        bool ipv6;
    } cases[] = {
        {"::1", true},           {"[::1]", true},     {"[[fe80::1]]", true},   {"::ffff:10.0.0.1", true},
        {"fe80::1%eth0", false}, {"10.0.0.1", false}, {"example.test", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ipv6_literal(c.text), c.ipv6) << c.text;
}

TEST(PingOperand, DropsBracketsOfAnIpv6LiteralOnly) {
    EXPECT_EQ(ping_operand("[2001:db8::1]"), "2001:db8::1");
    // Brackets alone are not enough: text that is no address inside them is returned unchanged.
    EXPECT_EQ(ping_operand("[not-an-address]"), "[not-an-address]");
    EXPECT_EQ(ping_operand("example.test"), "example.test");
}

}  // namespace
