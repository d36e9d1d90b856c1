// The display texts of the PC table and the tests of address-shaped texts.
#include <gtest/gtest.h>

#include "host/dns_probe.hpp"
#include "host/ipv4_text.hpp"
#include "host/system_facts.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::host;

TEST(HostTexts, OperatingSystem) {
    // Name and version are joined by one blank, and a missing or empty part leaves no stray blank
    // behind. The fallback text appears when nothing remains of either.
    const std::tuple<std::optional<std::string>, std::optional<std::string>, const char*> cases[] = {
        {"Debian GNU/Linux", "12 (6.1.0-18-amd64)", "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
        {std::nullopt, "12 (6.1.0)", "12 (6.1.0)"},
        {"Debian GNU/Linux", std::nullopt, "Debian GNU/Linux"},
        {"", "", "未知系统"},
        {std::nullopt, std::nullopt, "未知系统"},
        {"\u3000Name ", "", "Name"},
    };
    for (const auto& [name, version, expected] : cases) EXPECT_EQ(os_text({name, version}), expected);
}

TEST(HostTexts, Processor) {
    // The marks are removed as "(R)", "(r)", "(TM)" and "(tm)"; the mixed "(Tm)" stays. In
    // "X(T(R)M)Y", taking out "(R)" forms a new "(TM)", which must go as well, so the order of
    // removal matters. Runs of blanks, tabs and line ends shrink to one blank. A brand made up of
    // marks alone gives an empty text, whereas a list of empty brands falls back to its length as
    // the core count.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"Intel(R) Core(TM) i5-10400 CPU   "}, "Intel Core i5-10400 CPU"},
        {{"Intel(R)  Xeon(R)   CPU"}, "Intel Xeon CPU"},
        {{"X(T(R)M)Y"}, "XY"},
        {{" (R) (TM) "}, ""},
        {{"AMD Ryzen(tm) 7 (r) \t\n 5800X"}, "AMD Ryzen 7 5800X"},
        {{"Brand®(Tm)"}, "Brand®(Tm)"},
        {{}, "0 核处理器"},
        {std::vector<std::string>(8, ""), "8 核处理器"},
    };
    for (const auto& [brands, expected] : cases) EXPECT_EQ(processor_text(brands), expected);
}

TEST(HostTexts, MemoryRoundedUpToWholeGigabytes) {
    // A gigabyte is 2^30 bytes here: 17'045'651'456 is 15.875 of them and shows as 16. The largest
    // value guards the way of rounding up, because adding 2^30 - 1 before dividing would wrap and
    // give 0.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {17'045'651'456ull, "16 GB"},
        {8ull << 30, "8 GB"},
        {(8ull << 30) + 1, "9 GB"},
        {0, "0 GB"},
        {1, "1 GB"},
        {UINT64_MAX, "17179869184 GB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(memory_text(bytes), expected);
}

TEST(HostTexts, MemoryInUseNeverWraps) {
    EXPECT_EQ(memory_in_use(100, 30), 70u);
    // More available than total can come from inconsistent readings. An unsigned 100 - 130 would
    // become a huge number, so the result stops at 0.
    EXPECT_EQ(memory_in_use(100, 130), 0u);
}

TEST(HostTexts, Ipv4ShapeAndPrivateRanges) {
    // The three tests differ in strictness. The shape test accepts three dots without a colon,
    // even around letters or an empty part. The private test works on the text and reads the
    // second part after "172." as a number, so "+20" and "016" fall within 16 to 31 while 300 does
    // not. The address test wants four plain decimal numbers without signs, blanks or leading
    // zeros.
    const std::tuple<const char*, bool, bool, bool> cases[] = {
        // text, looks_like_ipv4, is_private_ipv4_text, is_ipv4_address
        {"8.8.8.8", true, false, true},
        {"a.b.c.d", true, false, false},
        {"1.2.3.", true, false, false},
        {"1.2.3.4.5", false, false, false},
        {"::ffff:1.2.3.4", false, false, false},
        {"1234", false, false, false},
        {"", false, false, false},
        {"100.64.0.1", true, false, true},
        {"10.0.0.1", true, true, true},
        {"127.0.0.53", true, true, true},
        {"192.168.1.1", true, true, true},
        {"169.254.1.1", true, true, true},
        {"172.15.0.1", true, false, true},
        {"172.16.0.1", true, true, true},
        {"172.31.255.255", true, true, true},
        {"172.32.0.1", true, false, true},
        {"172.+20.0.1", true, true, false},
        {"172.016.0.1", true, true, false},
        {"172.300.0.1", true, false, false},
        {"10", false, false, false},
        {" 8.8.8.8", true, false, false},
        {"01.2.3.4", true, false, false},
    };
    for (const auto& [text, shape, is_private, address] : cases) {
        EXPECT_EQ(looks_like_ipv4(text), shape) << text;
        EXPECT_EQ(is_private_ipv4_text(text), is_private) << text;
        EXPECT_EQ(is_ipv4_address(text), address) << text;
    }
    // The view holds nine bytes with a NUL after the address. A check that went through a C string
    // would stop at the NUL and accept it.
    EXPECT_FALSE(is_ipv4_address(std::string_view("1.2.3.4\0x", 9)));
}

TEST(HostTexts, FirstPublicDnsServer) {
    // Private servers are skipped, and so are IPv6 ones, even a public one as in the next case.
    // Order decides among the rest.
    EXPECT_EQ(first_public_dns_server({"192.168.1.1", "fe80::1", "223.5.5.5", "8.8.8.8"}), "223.5.5.5");
    EXPECT_EQ(first_public_dns_server({"192.168.1.1", "2001:4860:4860::8888", "10.0.0.1"}), "N/A");
    EXPECT_EQ(first_public_dns_server({}), "N/A");
}

}  // namespace
