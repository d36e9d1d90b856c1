// The capture helper and the core's reading of its stream, on a veth pair in namespaces of the test's own.
#include "platform/packet_capture.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/packet_frames.hpp"
#include "platform/process_identity.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra {
namespace {

namespace fs = std::filesystem;

platform::CaptureHelper helper() {
    return {fs::path(PATHLYRA_PROGRAM_DIR) / "pathlyra-capture"};
}

void send_udp(const char* to, std::uint16_t port, int count, std::size_t size) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &address.sin_addr);
    std::string payload(size, 'x');
    for (int i = 0; i < count; ++i)
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

TEST(PacketCapture, LibpcapLoadsAndCompilesFilters) {
    ASSERT_TRUE(platform::load_pcap_library());
    EXPECT_TRUE(platform::compile_capture_filter("host 10.0.0.2 or (udp port 5000)"));
    auto bad = platform::compile_capture_filter("host or");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("libpcap error: ")) << bad.error();
}

TEST(PacketCapture, ListsDevicesWithAndWithoutDescription) {
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    pair->run_near([&] {
        auto devices = platform::find_capture_devices();
        ASSERT_TRUE(devices) << devices.error();
        bool veth_seen = false, described_seen = false;
        for (const auto& device : *devices) {
            if (device.name == pair->near_device()) {
                veth_seen = true;
                EXPECT_FALSE(device.description.has_value());
                ASSERT_FALSE(device.addresses.empty());
                EXPECT_EQ(device.addresses.front(), *IpAddress::parse("10.77.0.1"));
            }
            if (device.description) described_seen = true;  // "any" is always described
        }
        EXPECT_TRUE(veth_seen);
        EXPECT_TRUE(described_seen);
    });
}

TEST(PacketCapture, StreamsFilteredPacketsFromTheHelper) {
    if (!platform::running_as_root()) GTEST_SKIP() << "capturing needs root or cap_net_raw on the helper";
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    pair->run_near([&] {
        ASSERT_TRUE(platform::helper_may_capture(helper()));
        auto stream = platform::open_capture(helper(), {pair->near_device(), "udp port 5555", 160});
        ASSERT_TRUE(stream) << stream.error().text;
        EXPECT_EQ((*stream)->link_type(), 1);
        send_udp("10.77.0.2", 5554, 3, 50);  // filtered out
        send_udp("10.77.0.2", 5555, 5, 300);
        int seen = 0;
        platform::CapturedFrame frame;
        for (int reads = 0; reads < 50 && seen < 5; ++reads) {
            auto got = (*stream)->next(frame);
            if (got == platform::CaptureStream::Read::timeout) continue;
            ASSERT_EQ(got, platform::CaptureStream::Read::packet) << (*stream)->error_text();
            EXPECT_EQ(frame.bytes.size(), 160u);  // the snap length holds
            EXPECT_EQ(frame.wire_length, 14u + 20 + 8 + 300);
            auto decoded = platform::decode_frame(platform::LinkType::ethernet, frame.bytes);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->dst_port, 5555);
            EXPECT_EQ(decoded->dst, *IpAddress::parse("10.77.0.2"));
            ++seen;
        }
        EXPECT_EQ(seen, 5);
        // Nothing more comes: the read times out instead of blocking.
        EXPECT_EQ((*stream)->next(frame), platform::CaptureStream::Read::timeout);
    });
}

TEST(PacketCapture, OpenFailuresNameTheirStage) {
    std::string why_not;
    auto pair = test_support::NetnsPair::create(0, why_not);
    if (!pair) GTEST_SKIP() << why_not;
    if (!platform::running_as_root()) GTEST_SKIP() << "needs root to reach the filter stage";
    pair->run_near([&] {
        auto no_device = platform::open_capture(helper(), {"nosuchdev0", "", 160});
        ASSERT_FALSE(no_device);
        EXPECT_EQ(no_device.error().stage, platform::OpenFailure::activate);
        EXPECT_TRUE(no_device.error().text.starts_with("libpcap error: ")) << no_device.error().text;
        auto bad_filter = platform::open_capture(helper(), {pair->near_device(), "host or", 160});
        ASSERT_FALSE(bad_filter);
        EXPECT_EQ(bad_filter.error().stage, platform::OpenFailure::filter);
        EXPECT_TRUE(bad_filter.error().text.starts_with("libpcap error: ")) << bad_filter.error().text;
    });
}

TEST(PacketCapture, MissingRightNamesCapNetRaw) {
    // The helper run as an unprivileged user stands for a helper that was never given the right.
    if (!platform::running_as_root()) GTEST_SKIP() << "needs root to drop to another user";
    test_support::TempDir dir;
    fs::path wrapper = dir.path() / "unprivileged-capture";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "
            << helper().program.string() << " \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    auto checked = platform::helper_may_capture({wrapper});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), std::string(platform::kCaptureHelperNoRightText) + wrapper.string());
    auto opened = platform::open_capture({wrapper}, {"lo", "", 160});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().stage, platform::OpenFailure::activate);
    EXPECT_NE(opened.error().text.find("cap_net_raw"), std::string::npos) << opened.error().text;
}

}  // namespace
}  // namespace pathlyra
