// Which of libpcap's devices the device menu offers, and how it names them.
#include <gtest/gtest.h>

#include "live/capture_control.hpp"

namespace pathlyra::live {
namespace {

platform::CaptureDevice device(std::string name, std::optional<std::string> description,
                               std::vector<std::string> addresses, bool loopback = false) {
    platform::CaptureDevice out{std::move(name), std::move(description), {}, loopback};
    for (const auto& text : addresses) out.addresses.push_back(*IpAddress::parse(text));
    return out;
}

// A Linux machine's pcap_findalldevs, as libpcap lists it: each row with the label it is offered under, or
// none when it is not offered.
TEST(CaptureDevices, OnlyDevicesCarryingIpAreOfferedByNameAndAddress) {
    struct Row {
        platform::CaptureDevice device;
        std::optional<std::string> label;
    } rows[] = {
        {device("eth0", std::nullopt, {"fe80::5054:ff:fe12:3456", "192.168.1.20"}), "eth0 · 192.168.1.20"},
        {device("any", "Pseudo-device that captures on all interfaces", {}), std::nullopt},
        {device("lo", "Loopback device", {"127.0.0.1", "::1"}, true), "lo · 127.0.0.1"},
        {device("wg0", std::nullopt, {"fd00::2"}), "wg0 · fd00::2"},
        {device("eth1", std::nullopt, {}), std::nullopt},  // no address: carries no IP of this host
        {device("bluetooth-monitor", "Bluetooth Linux Monitor", {}), std::nullopt},
        {device("bluetooth0", "Bluetooth adapter number 0", {}), std::nullopt},
        {device("nflog", "Linux netfilter log (NFLOG) interface", {}), std::nullopt},
        {device("nfqueue", "Linux netfilter queue (NFQUEUE) interface", {}), std::nullopt},
        {device("dbus-system", "D-Bus system bus", {}), std::nullopt},
        {device("dbus-session", "D-Bus session bus", {}), std::nullopt},
        {device("usbmon0", "All USB buses", {}), std::nullopt},
        {device("usbmon1", "Raw USB traffic, bus number 1", {}), std::nullopt},
        {device("docker0", "Docker bridge", {"172.17.0.1"}), "docker0 · 172.17.0.1"},
    };
    std::vector<platform::CaptureDevice> listed;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& row : rows) {
        listed.push_back(row.device);
        if (row.label) expected.emplace_back(row.device.name, *row.label);
    }
    std::vector<std::pair<std::string, std::string>> offered;
    for (const auto& kept : offered_capture_devices(listed))
        offered.emplace_back(kept.name, capture_device_label(kept));
    EXPECT_EQ(offered, expected);
    EXPECT_TRUE(offered_capture_devices({}).empty());
}

}  // namespace
}  // namespace pathlyra::live
