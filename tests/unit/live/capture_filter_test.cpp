/*
 * Builds the capture filter from followed targets, discovered endpoints and enabled presets, and
 * checks its text. One table of cases serves two tests: each row is turned into a LiveStreamInner,
 * and the filter built from it is first compared with the exact text and then compiled by libpcap
 * for several link types. A last test looks at the address list alone.
 */
#include "live/capture_filter.hpp"

#include <gtest/gtest.h>

#include "platform/packet_capture.hpp"

namespace pathlyra::live {
namespace {

// The text must be a valid address, as the parse result is dereferenced without a check.
IpAddress ip(const char* text) {
    return *IpAddress::parse(text);
}

struct Case {
    const char* name;
    std::vector<std::vector<const char*>> targets;
    std::vector<const char*> discovered;
    std::set<std::string> presets;
    std::vector<std::uint16_t> ports;
    const char* filter;
};

// With no address known yet, a process preset gets a filter that matches nothing: an IPv4 header
// starts with version nibble 4, so `ip[0] & 0xf0` is 0x40, not 0.
const Case kCases[] = {
    {"nothing", {}, {}, {}, {}, "tcp port 1935"},
    {"process preset waiting", {}, {}, {"douyin"}, {}, "ip and ip[0] & 0xf0 = 0"},
    {"process preset found one address", {}, {"203.0.113.9"}, {"douyin"}, {}, "host 203.0.113.9"},
    {"port clause wins", {}, {}, {"douyin", "rtmp_generic"}, {}, "(tcp port 1935 or udp port 1935)"},
    {"port clause and port",
     {},
     {},
     {"rtmp_generic"},
     {5000},
     "(tcp port 1935 or udp port 1935) or (udp port 5000)"},
    {"discovered port alone", {}, {}, {}, {5000}, "(udp port 5000)"},
    {"text order, repeats once",
     {{"9.9.9.9", "10.0.0.2"}, {"10.0.0.2"}},
     {"2001:db8::1", "9.9.9.9"},
     {"bilibili"},
     {},
     "host 10.0.0.2 or host 2001:db8::1 or host 9.9.9.9"},
    {"hosts then clauses",
     {{"198.51.100.4"}},
     {},
     {"rtmp_generic", "unknown"},
     {6000},
     "host 198.51.100.4 or (tcp port 1935 or udp port 1935) or (udp port 6000)"},
};

LiveStreamInner inner_of(const Case& c) {
    LiveStreamInner inner;
    for (const auto& addresses : c.targets) {
        // Naming by the current count gives t0, t1 and so on, so two targets in a row stay
        // distinct even when they share an address.
        LiveTarget target{"t" + std::to_string(inner.targets.size()), {}};
        for (const char* text : addresses) target.ips.push_back(ip(text));
        inner.targets.push_back(target);
    }
    for (const char* text : c.discovered) inner.discovered_ips[ip(text)] = {};
    inner.enabled_presets = c.presets;
    for (auto port : c.ports) inner.discovered_udp_ports[port] = {};
    return inner;
}

TEST(CaptureFilter, BuiltFromWhatIsFollowed) {
    for (const auto& c : kCases) EXPECT_EQ(build_capture_filter(inner_of(c)), c.filter) << c.name;
}

TEST(CaptureFilter, EveryGeneratedFilterCompilesWithLibpcap) {
    ASSERT_TRUE(platform::load_pcap_library()) << "libpcap is needed for this test";
    for (const auto& c : kCases) {
        auto filter = build_capture_filter(inner_of(c));
        for (int link : {1, 12, 113, 276}) {  // libpcap reports raw IP as 12 here
            auto compiled = platform::compile_capture_filter(filter, link);
            EXPECT_TRUE(compiled) << c.name << " on link type " << link << ": " << compiled.error();
        }
    }
}

TEST(CaptureFilter, TrackedAddressesInTextOrder) {
    LiveStreamInner inner;
    inner.targets.push_back({"a", {ip("9.9.9.9")}});
    inner.discovered_ips[ip("10.0.0.2")] = {};
    inner.discovered_ips[ip("9.9.9.9")] = {};
    auto tracked = collect_tracked_ips(inner);
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[0].text(), "10.0.0.2");
}

}  // namespace
}  // namespace pathlyra::live
