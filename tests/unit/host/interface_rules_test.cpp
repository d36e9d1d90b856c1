// Kinds, virtual names, display words and link speeds of network interfaces.
#include <gtest/gtest.h>

#include "host/interface_kind.hpp"
#include "host/link_speed.hpp"

namespace {

using namespace pathlyra::host;

TEST(InterfaceRules, KindFromTheWordsOfAName) {
    // Names are compared without regard to case, and a Wi-Fi or Ethernet word, or an interface
    // prefix such as "eth" or "en", sets the kind. "wlp3s0" matches none of the words and is
    // "other". "et" is too short to match, and the empty name must not fail.
    const std::pair<const char*, const char*> cases[] = {
        {"WLAN", "wifi"},
        {"Wi-Fi 2", "wifi"},
        {"无线网络连接", "wifi"},
        {"wlp3s0", "other"},
        {"ＷＩＦＩ", "other"},  // full-width letters lower-case but are not "wifi"
        {"以太网", "ethernet"},
        {"Ethernet 3", "ethernet"},
        {"eth0", "ethernet"},
        {"enp1s0", "ethernet"},
        {"ENO1", "ethernet"},
        {"有线连接", "ethernet"},
        {"Bluetooth 网络连接", "other"},
        {"et", "other"},
        {"", "other"},
        {"WİFİ", "other"},  // dotted capital I lower-cases to two characters
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(classify_interface_type(name), kind) << name;
}

TEST(InterfaceRules, NormalizedKindsAndTheirLabels) {
    // Normalising ignores case but does not trim, so " wifi" becomes "other". Any text outside the
    // known kinds, the empty one included, also becomes "other" and is labelled as connected.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"wifi", "wifi", "Wi-Fi"},        {"WiFi", "wifi", "Wi-Fi"},    {"ETHERNET", "ethernet", "有线"},
        {"Unknown", "unknown", "未联网"}, {" wifi", "other", "已联网"}, {"", "other", "已联网"},
        {"ppp", "other", "已联网"},
    };
    for (const auto& [given, kind, label] : cases) {
        EXPECT_EQ(normalize_interface_type(given), kind) << given;
        EXPECT_EQ(access_label(normalize_interface_type(given)), label) << given;
    }
    // Without normalising first, an unknown kind gets the label for no connection, the opposite of
    // what "other" gets. Callers have to normalise before asking for the label.
    EXPECT_EQ(access_label("bogus"), "未联网");
}

TEST(InterfaceRules, VirtualNames) {
    // Most of these match by how the name begins, with case ignored. The loopback names "lo" and
    // "lo0" must match as a whole.
    for (const char* name : {"lo", "LO0", "veth1a2b", "vEthernet (Default Switch)", "docker0", "br-5f3a",
                             "virbr0", "bridge0", "utun3", "awdl0", "llw0", "ap1"})
        EXPECT_TRUE(is_virtual_interface_name(name)) << name;
    // "lo1" and "local" would be caught if "lo" were treated as a prefix.
    for (const char* name : {"lo1", "local", "eth0", "wlan0", "以太网", "en0"})
        EXPECT_FALSE(is_virtual_interface_name(name)) << name;
}

TEST(InterfaceRules, NotDetectedRecord) {
    // The active name holds a placeholder text while the default route's name is empty.
    // `score_network` gives that placeholder 0 points, so both must keep the same wording.
    auto info = not_detected_network();
    EXPECT_EQ(info.activeInterfaceName, "未知接口");
    EXPECT_EQ(info.activeInterfaceType, "unknown");
    EXPECT_EQ(info.defaultRouteInterfaceName, "");
    EXPECT_EQ(info.defaultRouteInterfaceType, "unknown");
    EXPECT_FALSE(info.dualConnected);
    EXPECT_EQ(info.accessLabel, "未联网");
    EXPECT_TRUE(info.interfaces.empty());
}

TEST(InterfaceRules, LinkSpeedInWholeMegabits) {
    // Results are in megabits and halves round up, so 12.5 gives 13. A number without a unit
    // already counts as megabits, and a comma works as the decimal point. 100 Kbps is 0.1 and
    // rounds to 0, which is a valid speed and differs from nullopt for unreadable text. A speed
    // too large for the result stops at UINT64_MAX instead of overflowing.
    const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
        {"1 Gbps", 1000},
        {"866.7 Mbps", 867},
        {"2,5 Gbps", 2500},
        {"100 Kbps", 0},
        {"0 bps", 0},
        {"1.5 Tbit/s", 1500000},
        {"  10 GBit ", 10000},
        {"1. Mbps", 1},
        {".5 Gbps", 500},
        {"1000", 1000},
        {"12.5 Mbps", 13},
        {"Mbps", std::nullopt},
        {"1.2.3 Mbps", std::nullopt},
        {". Mbps", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"99999999999999999999999 Tbps", UINT64_MAX},
    };
    for (const auto& [text, mbps] : cases)
        EXPECT_EQ(parse_link_speed_mbps(text), mbps) << text.value_or("(none)");
}

}  // namespace
