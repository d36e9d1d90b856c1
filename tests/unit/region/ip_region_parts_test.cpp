// Addresses, their fixed labels, and the region text built from the service's answer.
#include <gtest/gtest.h>

#include "region/ip_region.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::region;

// Accepted text comes back in canonical form: lower-case hex, the run of zero groups shortened to
// ::, and the dotted tail of a mapped address kept. Surrounding spaces, a zone suffix, brackets,
// host names and leading zeros give nullopt; the input is not trimmed or repaired.
TEST(IpRegionParts, AddressesInStandardNotationOnly) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"::FFFF:10.0.0.1", "::ffff:10.0.0.1"},
        {" 203.0.113.7", std::nullopt},
        {"203.0.113.7 ", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"[::1]", std::nullopt},
        {"host.example", std::nullopt},
        {"", std::nullopt},
        {"01.2.3.4", std::nullopt},
    };
    for (const auto& [text, canonical] : cases) EXPECT_EQ(canonical_ip(text), canonical) << text;
}

TEST(IpRegionParts, FixedLabelsOfSpecialAddresses) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"127.8.8.8", "本地回环"},
        {"0.0.0.0", "未指定"},
        {"10.1.2.3", "本地局域网"},
        {"172.31.255.255", "本地局域网"},
        {"172.32.0.1", std::nullopt},
        {"172.15.0.1", std::nullopt},
        {"192.168.0.1", "本地局域网"},
        {"169.254.10.20", "本地局域网"},
        {"224.0.0.251", "组播/广播"},
        {"239.255.255.250", "组播/广播"},
        {"255.255.255.255", "组播/广播"},
        {"240.0.0.1", std::nullopt},
        {"100.64.0.1", std::nullopt},
        {"::", "未指定"},
        {"::1", "本地回环"},
        {"fc00::1", "本地局域网"},
        {"fdff::1", "本地局域网"},
        {"fe80::1", "本地局域网"},
        {"febf::1", "本地局域网"},
        {"fec0::1", std::nullopt},
        {"ff02::1", "组播"},
        {"::ffff:10.0.0.1", std::nullopt},
        {"2001:db8::1", std::nullopt},
    };
    for (const auto& [address, label] : cases) EXPECT_EQ(special_address_label(address), label) << address;
}

TEST(IpRegionParts, RegionText) {
    auto answer = [](std::string country, std::string region, std::string city, std::string isp,
                     std::string org, std::string as) {
        // The members are strings filled by position, so swapping isp and org would compile and
        // change the result.
        return records::IpApiResponse{"success", country, region, city, isp, org, as};
    };
    // Place names are trimmed and joined with a bare dot, and a repeat is dropped, so 北京 appears
    // once. The organisation goes before the provider, and a blank one falls back to the provider,
    // then to the name after the AS number. A name equal to the country in another case is left
    // out: org "us" disappears beside US, and isp is not tried instead.
    const std::pair<records::IpApiResponse, const char*> cases[] = {
        {answer("中国", "浙江", "杭州", "Example ISP", "Example Org", "AS64500 EXAMPLE-NET"),
         "中国·浙江·杭州 · Example Org · AS64500"},
        {answer("中国", "北京", "北京", "北京", "", ""), "中国·北京"},
        {answer("", "", "", "", "", "AS64500"), "AS64500"},
        {answer(" 中国 ", "", "", "", " ", "AS64500  NAME  "), "中国 · NAME · AS64500"},
        {answer("Japan", "", "", "japan", "", "Tokyo-net"), "Japan · Tokyo-net"},
        {answer("US", "", "", "isp", "us", "as64500 lower"),
         "US · as64500 lower"},  // no AS number in lower case
        {answer("", "", "", "", "", "A"), "A"},
        {answer("", "", "", "", "", ""), ""},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(format_ip_region(given), expected);
}

}  // namespace
