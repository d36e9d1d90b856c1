// The sniffer's reading of captured ICMP errors and its choice of device.
#include "route/icmp_sniffer.hpp"

#include <gtest/gtest.h>

#include "support/frame_builder.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;
using namespace pathlyra::test_support;

// An ICMP error from `responder` quoting a UDP probe 40001 -> 63879, with optional IPv4 options on the
// outer and the quoted header.
Bytes icmp_error(std::uint8_t type, std::uint8_t code, std::size_t outer_options = 0,
                 std::size_t quoted_options = 0, std::uint8_t quoted_protocol = 17) {
    Bytes outer = ipv4_header("10.0.0.1", "10.0.0.100", 1, 0);
    outer[0] = std::uint8_t(0x40 | (20 + outer_options) / 4);
    outer.insert(outer.end(), outer_options, 1);
    Bytes icmp{type, code, 0, 0, 0, 0, 0, 0};
    Bytes quoted = ipv4_header("10.0.0.100", "10.0.0.9", quoted_protocol, 36);
    quoted[0] = std::uint8_t(0x40 | (20 + quoted_options) / 4);
    quoted.insert(quoted.end(), quoted_options, 1);
    return concat({outer, icmp, quoted, udp_header(40001, 63879, 8)});
}

TEST(IcmpReply, ReadsTheQuotedPortsOfTimeExceededAndPortUnreachable) {
    auto now = std::chrono::steady_clock::now();
    auto exceeded = icmp_reply_of(1, concat({ethernet(0x0800), icmp_error(11, 0)}), now);
    ASSERT_TRUE(exceeded);
    EXPECT_EQ(exceeded->responder, IpAddress::v4(10, 0, 0, 1));
    EXPECT_EQ(exceeded->quoted_src_port, 40001);
    EXPECT_EQ(exceeded->quoted_dst_port, 63879);
    EXPECT_EQ(exceeded->quoted_udp_length, 16);  // which probe: its header and 8 bytes
    EXPECT_EQ(exceeded->type, 11);
    EXPECT_EQ(exceeded->arrival, now);
    auto unreachable = icmp_reply_of(1, concat({ethernet(0x0800), icmp_error(3, 3)}), now);
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->type, 3);
    EXPECT_EQ(unreachable->code, 3);
}

TEST(IcmpReply, KeepsTheTtlTheQuotedProbeHadLeft) {
    auto now = std::chrono::steady_clock::now();
    // Byte 8 of the quoted header, after the outer header and the ICMP header; options on either move it.
    for (std::size_t outer_options : {0u, 8u}) {
        for (std::uint8_t left : {0, 1, 4, 255}) {
            Bytes frame = concat({ethernet(0x0800), icmp_error(3, 3, outer_options)});
            frame[14 + 20 + outer_options + 8 + 8] = left;
            auto reply = icmp_reply_of(1, frame, now);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->quoted_ttl, left) << outer_options;
            EXPECT_EQ(reply->quoted_src_port, 40001);
        }
    }
}

TEST(IcmpReply, ChecksEveryLengthAndKind) {
    auto now = std::chrono::steady_clock::now();
    Bytes whole = concat({ethernet(0x0800), icmp_error(11, 0)});
    ASSERT_EQ(whole.size(), 70u);  // 14 + 20 + 8 + 20 + 8: exactly enough
    Bytes cut(whole.begin(), whole.end() - 1);
    EXPECT_FALSE(icmp_reply_of(1, cut, now));
    // Options on the outer header need their bytes too.
    Bytes optioned = concat({ethernet(0x0800), icmp_error(11, 0, 4)});
    EXPECT_TRUE(icmp_reply_of(1, optioned, now));
    EXPECT_FALSE(icmp_reply_of(1, Bytes(optioned.begin(), optioned.end() - 1), now));
    // A quoted header with options pushes the UDP ports further; cut off by the snap length, dropped.
    Bytes quoted_options = concat({ethernet(0x0800), icmp_error(11, 0, 0, 40)});
    EXPECT_TRUE(icmp_reply_of(1, quoted_options, now));
    EXPECT_FALSE(icmp_reply_of(1, Bytes(quoted_options.begin(), quoted_options.end() - 5), now));
    // Fragment reassembly time exceeded, another unreachable code, a quoted TCP segment: dropped.
    EXPECT_FALSE(icmp_reply_of(1, concat({ethernet(0x0800), icmp_error(11, 1)}), now));
    EXPECT_FALSE(icmp_reply_of(1, concat({ethernet(0x0800), icmp_error(3, 1)}), now));
    EXPECT_FALSE(icmp_reply_of(1, concat({ethernet(0x0800), icmp_error(11, 0, 0, 0, 6)}), now));
    // A VLAN tag, an IHL below 5 outside or inside.
    EXPECT_FALSE(icmp_reply_of(1, concat({ethernet(0x8100), icmp_error(11, 0)}), now));
    Bytes short_ihl = whole;
    short_ihl[14] = 0x44;
    EXPECT_FALSE(icmp_reply_of(1, short_ihl, now));
    Bytes short_quoted = whole;
    short_quoted[14 + 20 + 8] = 0x44;
    EXPECT_FALSE(icmp_reply_of(1, short_quoted, now));
}

TEST(IcmpReply, ReadsRawAndCookedLinkTypes) {
    auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE(icmp_reply_of(101, icmp_error(11, 0), now));
    EXPECT_TRUE(icmp_reply_of(12, icmp_error(3, 3), now));
    Bytes sll(14, 0);
    put16(sll, 0x0800);
    EXPECT_TRUE(icmp_reply_of(113, concat({sll, icmp_error(11, 0)}), now));
    EXPECT_FALSE(icmp_reply_of(147, icmp_error(11, 0), now));
}

platform::CaptureDevice device(std::string name, std::optional<std::string> description,
                               std::vector<const char*> addresses, bool loopback = false) {
    platform::CaptureDevice out{std::move(name), std::move(description), {}, loopback};
    for (const char* text : addresses) out.addresses.push_back(*IpAddress::parse(text));
    return out;
}

TEST(SnifferDevice, PrefersTheDeviceOfTheRouteThenTheFirstRealOne) {
    std::vector<platform::CaptureDevice> devices{
        device("lo", std::nullopt, {"127.0.0.1"}, true),
        device("vm0", "VMware Virtual Ethernet", {"192.168.56.1"}),
        device("wsl", "vEthernet (WSL)", {"172.20.0.1"}),
        device("down", std::nullopt, {"0.0.0.0", "fe80::1"}),
        device("eth0", std::nullopt, {"10.0.0.100"}),
    };
    // The route's local address wins even on a virtual adapter.
    EXPECT_EQ(choose_sniffer_device(devices, IpAddress::parse("192.168.56.1"))->name, "vm0");
    EXPECT_EQ(choose_sniffer_device(devices, IpAddress::parse("127.0.0.1"))->name, "lo");
    // Without a route, or with an address nobody carries: the first real device with a usable IPv4 address.
    EXPECT_EQ(choose_sniffer_device(devices, std::nullopt)->name, "eth0");
    EXPECT_EQ(choose_sniffer_device(devices, IpAddress::parse("10.9.9.9"))->name, "eth0");
    devices.pop_back();
    EXPECT_FALSE(choose_sniffer_device(devices, std::nullopt));
}

}  // namespace
