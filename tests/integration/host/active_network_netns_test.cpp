// The active-network query against real rtnetlink in namespaces made for each case: renamed veth ends
// stand for the PC's adapters, and a sysfs fixture says which of them are hardware, Wi-Fi or Ethernet.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/mount.h>

#include <algorithm>

#include "host/active_network.hpp"
#include "host/fallback_network.hpp"
#include "platform/ip_configuration.hpp"
#include "platform/wifi_links.hpp"
#include "support/fixture_tree.hpp"
#include "support/netns.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using test_support::ScratchNetns;

// Gives each test its own network namespace and an empty folder standing in for the sysfs root.
// Addresses and routes come from the real kernel, while the kind of an adapter comes from the
// files a test writes there.
class ActiveNetworkNetns : public ::testing::Test {
  protected:
    // Skipping here keeps the test body from running, so the tests may use `netns_` without a null
    // check.
    void SetUp() override {
        std::string why_not;
        netns_ = ScratchNetns::create(why_not);
        if (!netns_) GTEST_SKIP() << why_not;
    }
    // A veth pair inside the namespace: `name` holds the address, its peer (a virtual name) none.
    void adapter(const std::string& name, const std::string& address, int peer) {
        // Link names are unique within a namespace, so each adapter of a test needs its own `peer`
        // number.
        std::string peer_name = "vethp" + std::to_string(peer);
        // The order matters: the link must exist before it takes an address, and both ends must be
        // up before a veth has carrier.
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"link", "add", name, "type", "veth", "peer", "name", peer_name},
                 {"addr", "add", address, "dev", name},
                 {"link", "set", peer_name, "up"},
                 {"link", "set", name, "up"}}) {
            // An empty string means that the ip command succeeded; otherwise its text shows in the
            // failure.
            ASSERT_EQ(netns_->ip(command), "");
        }
    }
    // Call after adapter(): the kernel accepts a gateway only if it is reachable, here through the
    // subnet of the device's address.
    void default_route(const std::string& gateway, const std::string& device, const std::string& metric) {
        ASSERT_EQ(netns_->ip({"route", "add", "default", "via", gateway, "dev", device, "metric", metric}),
                  "");
    }
    records::ActiveNetworkInfo probe() {
        records::ActiveNetworkInfo info;
        // Runs inside the namespace for the kernel's answers, but reads sysfs from the fixture
        // folder.
        netns_->run([&] { info = host::probe_active_network({sys_.path(), 2s}); });
        return info;
    }
    // Keeps the order of the rows, so comparing the result checks the sorting too.
    std::vector<std::string> names(const records::ActiveNetworkInfo& info) {
        std::vector<std::string> out;
        for (const auto& row : info.interfaces) out.push_back(row.name);
        return out;
    }

    std::unique_ptr<ScratchNetns> netns_;
    test_support::TempDir sys_;
};

TEST_F(ActiveNetworkNetns, WiredDefaultRoute) {
    adapter("eth0", "10.88.0.2/24", 0);
    default_route("10.88.0.1", "eth0", "100");
    // The `device` entry is what marks an adapter as hardware; the `speed` file gives the link
    // speed in Mbit/s.
    test_support::make_folders(sys_.path(), {"sys/class/net/eth0/device"});
    test_support::write_tree(sys_.path(), {{"sys/class/net/eth0/speed", "1000\n"}});

    auto info = probe();
    EXPECT_EQ(info.activeInterfaceName, "eth0");
    EXPECT_EQ(info.activeInterfaceType, "ethernet");
    EXPECT_EQ(info.defaultRouteInterfaceName, "eth0");
    EXPECT_EQ(info.accessLabel, "有线");
    EXPECT_FALSE(info.dualConnected);
    ASSERT_EQ(info.interfaces.size(), 1u);
    const auto& row = info.interfaces[0];
    EXPECT_EQ(row.ipv4, "10.88.0.2");
    EXPECT_EQ(row.gateway, "10.88.0.1");
    EXPECT_TRUE(row.isDefaultRoute);
    EXPECT_EQ(row.linkSpeedMbps, 1000u);
    EXPECT_EQ(row.signalQualityPct, std::nullopt);
}

TEST_F(ActiveNetworkNetns, TwoDefaultRoutesTheLowerMetricWinsWhateverTheNames) {
    adapter("eth0", "10.88.0.2/24", 0);
    adapter("wlp3s0", "10.89.0.2/24", 1);  // a name the word rules would call "other"
    // eth0 is made first and sorts first by name, so only the metric, 100 against 200, can put
    // wlp3s0 ahead.
    default_route("10.88.0.1", "eth0", "200");
    default_route("10.89.0.1", "wlp3s0", "100");
    // The `wireless` folder makes wlp3s0 Wi-Fi, whatever its name suggests.
    test_support::make_folders(sys_.path(), {"sys/class/net/eth0/device", "sys/class/net/wlp3s0/device",
                                             "sys/class/net/wlp3s0/wireless"});

    auto info = probe();
    EXPECT_EQ(info.activeInterfaceName, "wlp3s0");
    EXPECT_EQ(info.activeInterfaceType, "wifi");
    EXPECT_EQ(info.accessLabel, "Wi-Fi");
    EXPECT_TRUE(info.dualConnected);
    EXPECT_EQ(names(info), (std::vector<std::string>{"wlp3s0", "eth0"}));
    EXPECT_EQ(info.interfaces[1].gateway, "10.88.0.1");
    EXPECT_FALSE(info.interfaces[1].isDefaultRoute);
    // No radio answers here: no signal, and nothing was refused.
    EXPECT_EQ(info.interfaces[0].signalQualityPct, std::nullopt);
    EXPECT_FALSE(info.interfaces[0].signalRestricted);
}

TEST_F(ActiveNetworkNetns, NoDefaultRouteTheFirstNameInByteOrderAndSoftwareLinksDropped) {
    // Created in the opposite order to the expected one: "enp1s0" sorts before "eth0" because 'n'
    // is less than 't' in the second byte.
    adapter("eth0", "10.88.0.2/24", 0);
    adapter("enp1s0", "10.89.0.2/24", 1);
    adapter("wg0", "10.90.0.2/24", 2);  // made by software: no device
    test_support::make_folders(sys_.path(), {"sys/class/net/eth0/device", "sys/class/net/enp1s0/device"});

    auto info = probe();
    EXPECT_EQ(names(info), (std::vector<std::string>{"enp1s0", "eth0"}));
    EXPECT_EQ(info.activeInterfaceName, "enp1s0");
    EXPECT_EQ(info.accessLabel, "有线");
    EXPECT_TRUE(std::ranges::none_of(info.interfaces, [](const auto& row) { return row.isDefaultRoute; }));
}

TEST_F(ActiveNetworkNetns, AnAdapterNamedInChineseCarryingTheDefaultRoute) {
    adapter("以太网", "10.88.0.2/24", 0);
    default_route("10.88.0.1", "以太网", "0");
    // Not a device in the fixture: kept for its default route, its kind taken from its name.
    auto info = probe();
    EXPECT_EQ(info.activeInterfaceName, "以太网");
    EXPECT_EQ(info.activeInterfaceType, "ethernet");
    EXPECT_EQ(info.accessLabel, "有线");
    ASSERT_EQ(info.interfaces.size(), 1u);
    EXPECT_EQ(info.interfaces[0].gateway, "10.88.0.1");
}

TEST_F(ActiveNetworkNetns, NothingUsableGivesTheNotDetectedRecord) {
    // It has an address but neither a device entry nor a default route, so no row qualifies and
    // the placeholder record comes back.
    adapter("docker0", "172.17.0.1/16", 0);
    auto info = probe();
    EXPECT_EQ(info.activeInterfaceName, "未知接口");
    EXPECT_EQ(info.activeInterfaceType, "unknown");
    EXPECT_EQ(info.accessLabel, "未联网");
}

TEST_F(ActiveNetworkNetns, FallbackMarksTheInterfaceWithTheMostTraffic) {
    adapter("eth0", "10.88.0.2/24", 0);
    adapter("enp1s0", "10.89.0.2/24", 1);
    adapter("docker0", "172.17.0.1/16", 2);
    // Two header lines, then per interface the received bytes in the first column and the sent
    // bytes in the ninth. enp1s0 has 4000 + 1000 against 100 + 100 for eth0, so it leads in either
    // direction. docker0 and wlan0 have larger numbers to show that they are left out before the
    // comparison.
    test_support::write_tree(sys_.path(), {{"proc/thread-self/net/dev",
                                            "h\nh\n  eth0: 100 0 0 0 0 0 0 0 100 0 0 0 0 0 0 0\n"
                                            "enp1s0: 4000 0 0 0 0 0 0 0 1000 0 0 0 0 0 0 0\n"
                                            "docker0: 99999 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n"
                                            " wlan0: 88888 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n"}});
    records::ActiveNetworkInfo info;
    netns_->run([&] { info = host::fallback_active_network(sys_.path(), 2s); });
    // wlan0 holds no address and docker0 is virtual; the busiest of the rest is marked, not the first row.
    EXPECT_EQ(names(info), (std::vector<std::string>{"eth0", "enp1s0"}));
    EXPECT_EQ(info.activeInterfaceName, "enp1s0");
    EXPECT_FALSE(info.interfaces[0].isDefaultRoute);
    // No default route exists in this namespace; in the fallback the flag marks the busiest
    // interface instead.
    EXPECT_TRUE(info.interfaces[1].isDefaultRoute);
    EXPECT_FALSE(info.dualConnected);
    EXPECT_EQ(info.accessLabel, "有线");
    // The fallback leaves the address empty even though enp1s0 has one.
    EXPECT_EQ(info.interfaces[1].ipv4, "");
    EXPECT_EQ(info.interfaces[1].linkSpeedMbps, std::nullopt);
}

TEST_F(ActiveNetworkNetns, ANonWirelessLinkAnswersNoStationAndNothingHangs) {
    adapter("wlan0", "10.88.0.2/24", 0);
    netns_->run([&] {
        // The fixture claims that this veth is wireless, so the reader really asks the kernel
        // about it.
        test_support::make_folders(sys_.path(), {"sys/class/net/wlan0/wireless"});
        test_support::write_tree(
            sys_.path(), {{"sys/class/net/wlan0/ifindex", std::to_string(::if_nametoindex("wlan0")) + "\n"}});
        auto start = std::chrono::steady_clock::now();
        // The 60 s limit is twice the bound checked below, so a reading that merely ran into its
        // limit would fail.
        auto reading = platform::read_wifi_links(sys_.path(), 60s);
        EXPECT_TRUE(reading.links.empty());
        EXPECT_FALSE(reading.access_denied);
        // The kernel's answer ended the reading, not its 60 s wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    });
}

TEST_F(ActiveNetworkNetns, TheNamespacesOwnSysfsWhenRemountedShowsVethAsSoftware) {
    adapter("eth0", "10.88.0.2/24", 0);
    default_route("10.88.0.1", "eth0", "0");
    records::ActiveNetworkInfo info;
    std::string why_not;
    netns_->run([&] {
        // sysfs shows the namespace that mounted it: mount one of our own, in a mount namespace of this
        // thread.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
            // Only noted here, since a skip inside the lambda would not end the test body; the
            // skip follows after the run.
            why_not = std::string("cannot remount sysfs: ") + std::strerror(errno);
            return;
        }
        // With "/" as root the probe reads the freshly mounted sysfs instead of the fixture.
        info = host::probe_active_network({"/", 2s});
    });
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    // The peer vethp0 is up as well, but without an address or a route it must not be listed.
    ASSERT_EQ(info.interfaces.size(), 1u);
    EXPECT_EQ(info.activeInterfaceName, "eth0");
    EXPECT_EQ(info.activeInterfaceType, "ethernet");  // no device: the name decides
}

}  // namespace
