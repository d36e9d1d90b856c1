// The rows and the record of the active-network query, from an IP configuration and the Wi-Fi signals.
#include <gtest/gtest.h>

#include "host/active_network.hpp"

namespace {

using namespace pathlyra;
using host::WlanSignalEntry;
using host::WlanSignals;
using records::PsActiveNetworkResult;
using records::PsInterfaceItem;

// The defaults describe an interface that is kept: hardware, with an address, no gateway and no
// index. Each test then names only what it varies.
PsInterfaceItem item(std::string name, std::string kind, std::optional<bool> hardware = true,
                     std::string gateway = "", std::optional<std::uint32_t> index = std::nullopt) {
    PsInterfaceItem i;
    i.name = std::move(name);
    i.interfaceType = std::move(kind);
    i.isHardware = hardware;
    i.gateway = std::move(gateway);
    i.ifIndex = index;
    i.ipv4 = "192.168.1.10";
    return i;
}

std::vector<std::string> names(const std::vector<records::NetworkInterfaceInfo>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name);
    return out;
}

TEST(ActiveNetworkRows, KeepsNamedHardwareOrDefaultRouteInterfaces) {
    PsActiveNetworkResult configuration;
    // Index 9 belongs to wg0 alone, which is what keeps that software interface while tun0 is
    // dropped. The "vEthernet" one is dropped although it is marked as hardware.
    configuration.defaultIfIndex = 9;
    configuration.interfaces = {
        item("   ", "ethernet"),
        item("", "ethernet"),
        item("vEthernet (Default Switch)", "ethernet"),
        item("tun0", "other", false),        // software, not the default route
        item("wg0", "other", false, "", 9),  // software, but carries the default route
        item(" eth0 ", "", std::nullopt),    // hardware unknown: kept, name trimmed
        item("Ethernet 2", "other", true),
    };
    configuration.interfaces.push_back(PsInterfaceItem{});  // no name at all
    auto rows = host::build_interface_rows(configuration, {});
    // The surviving rows keep their input order; the default route is marked here but not moved to
    // the front.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"wg0", "eth0", "Ethernet 2"}));
    EXPECT_TRUE(rows[0].isDefaultRoute);
    EXPECT_EQ(rows[1].interfaceType, "ethernet");  // an empty kind is taken from the name
    EXPECT_EQ(rows[2].interfaceType, "ethernet");  // so is "other"
    // The name "wg0" yields no better kind, so "other" stays.
    EXPECT_EQ(rows[0].interfaceType, "other");
}

TEST(ActiveNetworkRows, DefaultRouteByIndexOrByAliasIgnoringAsciiCase) {
    struct Case {
        std::optional<std::uint32_t> index;
        std::optional<std::string> alias;
        const char* name;
        bool marked;
    };
    // The interface index is 3 in every case, so 3 matches and 4 does not. An alias must equal the
    // whole name apart from ASCII case: a shared beginning is not enough, a trailing space is not
    // trimmed, and an empty alias matches nothing.
    const Case cases[] = {
        {3, std::nullopt, "eth0", true},      {4, std::nullopt, "eth0", false},
        {std::nullopt, "wlan", "WLAN", true}, {std::nullopt, "以太网", "以太网 2", false},
        {std::nullopt, "", "eth0", false},    {std::nullopt, "ETH0 ", "eth0", false},
    };
    for (const Case& c : cases) {
        PsActiveNetworkResult configuration;
        configuration.defaultIfIndex = c.index;
        configuration.defaultAlias = c.alias;
        configuration.interfaces = {item(c.name, "ethernet", true, "", 3)};
        auto rows = host::build_interface_rows(configuration, {});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].isDefaultRoute, c.marked) << c.name;
    }
}

// A matching entry wins over a stronger one: in the first case the GUID picks quality 37 although
// another adapter has 90. Only when nothing matches does the strongest entry stand in, so 70 is
// taken from 40, 70 and 55.
TEST(ActiveNetworkRows, WifiSignalByMatchOrBestGuess) {
    auto wifi = [](std::string name, std::string guid = "", std::string description = "") {
        PsInterfaceItem i = item(std::move(name), "wifi");
        i.interfaceGuid = std::move(guid);
        i.description = std::move(description);
        return i;
    };
    struct Case {
        const char* what;
        PsInterfaceItem row;
        std::vector<WlanSignalEntry> entries;
        bool denied;
        std::optional<std::uint32_t> quality;
        std::optional<std::int32_t> dbm;
        bool restricted;
    };
    // The expected dBm is half the quality, rounded down, minus 100: 37 gives 18 - 100 = -82, and
    // 55 gives 27 - 100 = -73. For 140 the quality is capped at 100 for this step only, which
    // gives -50.
    const Case cases[] = {
        {"GUID in braces and capitals",
         wifi("WLAN", "{0A1B-CC}"),
         {{"ffff", "Other adapter", 90}, {"0a1b-cc", "Unrelated", 37}},
         false,
         37,
         -82,
         false},
        {"description holds the name",
         wifi("wlp3s0"),
         {{"", "Intel wlp3s0 adapter", 80}, {"", "x", 20}},
         false,
         80,
         -60,
         false},
        {"descriptions agree without punctuation",
         wifi("WLAN", "", "Intel(R) Wi-Fi 6 AX201"),
         {{"", "other", 10}, {"", "intel r wifi 6 ax201", 55}},
         false,
         55,
         -73,
         false},
        {"one entry matching nothing", wifi("WLAN"), {{"", "zzz", 100}}, false, 100, -50, false},
        {"the strongest of unmatched entries",
         wifi("WLAN"),
         {{"", "Adapter 1", 40}, {"", "Adapter 2", 70}, {"", "Adapter 3", 55}},
         false,
         70,
         -65,
         false},
        {"quality over 100 is kept, the dBm capped", wifi("WLAN"), {{"", "x", 140}}, false, 140, -50, false},
        {"quality 0", wifi("WLAN"), {{"", "x", 0}}, false, 0, -100, false},
        {"access refused, no signal", wifi("WLAN"), {}, true, std::nullopt, std::nullopt, true},
        {"no signal, not refused", wifi("WLAN"), {}, false, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        PsActiveNetworkResult configuration;
        // The Ethernet row shares the configuration with the Wi-Fi row, so a signal or a refusal
        // that spilled over to it would show.
        configuration.interfaces = {c.row, item("eth0", "ethernet")};
        auto rows = host::build_interface_rows(configuration, WlanSignals{c.entries, c.denied});
        ASSERT_EQ(rows.size(), 2u) << c.what;
        EXPECT_EQ(rows[0].signalQualityPct, c.quality) << c.what;
        EXPECT_EQ(rows[0].signalDbm, c.dbm) << c.what;
        EXPECT_EQ(rows[0].signalRestricted, c.restricted) << c.what;
        // Rows of other kinds never carry a signal or a restriction.
        EXPECT_EQ(rows[1].signalQualityPct, std::nullopt) << c.what;
        EXPECT_FALSE(rows[1].signalRestricted) << c.what;
    }
}

// The round trip starts from dBm because halving loses a bit: qualities 36 and 37 both show as
// -82, so a quality need not come back unchanged.
TEST(ActiveNetworkRows, QualityFromDbmIsTheInverseOfTheDbmShown) {
    for (int dbm : {-100, -82, -73, -50}) {
        PsActiveNetworkResult configuration;
        configuration.interfaces = {item("wlan0", "wifi")};
        auto rows = host::build_interface_rows(configuration,
                                               {{{"", "wlan0", host::wifi_quality_from_dbm(dbm)}}, false});
        EXPECT_EQ(rows[0].signalDbm, dbm);
    }
    // Readings outside -100 to -50 dBm are held at the ends of the quality range.
    EXPECT_EQ(host::wifi_quality_from_dbm(-120), 0u);
    EXPECT_EQ(host::wifi_quality_from_dbm(-20), 100u);
}

TEST(ActiveNetworkRows, LinkSpeedOnEveryKind) {
    PsActiveNetworkResult configuration;
    configuration.interfaces = {item("eth0", "ethernet"), item("ppp0", "other")};
    configuration.interfaces[0].linkSpeed = "1 Gbps";
    // Text that is not a speed leaves the field empty instead of giving 0.
    configuration.interfaces[1].linkSpeed = "fast";
    auto rows = host::build_interface_rows(configuration, {});
    EXPECT_EQ(rows[0].linkSpeedMbps, 1000u);
    EXPECT_EQ(rows[1].linkSpeedMbps, std::nullopt);
}

// Builds a finished row directly, so the record tests can set the route flag and gateway without
// passing through build_interface_rows.
records::NetworkInterfaceInfo row(std::string name, std::string kind, bool is_default, std::string gateway) {
    records::NetworkInterfaceInfo r;
    r.name = std::move(name);
    r.interfaceType = std::move(kind);
    r.isDefaultRoute = is_default;
    r.gateway = std::move(gateway);
    return r;
}

TEST(ActiveNetworkRecord, DefaultRouteRowsFirstThenNamesInByteOrder) {
    // The input is deliberately out of order. Two rows are default routes, so the name decides
    // between them and eth0 leads. Among the rest, wlan0 precedes the Chinese name because UTF-8
    // bytes of non-ASCII characters are higher than ASCII ones.
    auto info = host::assemble_active_network(
        {row("wlan0", "wifi", false, ""), row("eth1", "ethernet", true, ""),
         row("eth0", "ethernet", true, ""), row("以太网", "ethernet", false, "")});
    ASSERT_TRUE(info);
    EXPECT_EQ(names(info->interfaces), (std::vector<std::string>{"eth0", "eth1", "wlan0", "以太网"}));
    // The active interface is the first row after sorting.
    EXPECT_EQ(info->activeInterfaceName, "eth0");
    EXPECT_EQ(info->defaultRouteInterfaceName, "eth0");
    EXPECT_EQ(info->accessLabel, "有线");

    // Without a default route the name alone decides: "Wi" precedes "Wi-Fi" as its prefix, and
    // capital W precedes small w. The first row is then active, even though it is of kind "other".
    auto unmarked = host::assemble_active_network(
        {row("wlan0", "wifi", false, ""), row("Wi-Fi", "wifi", false, ""), row("Wi", "other", false, "")});
    EXPECT_EQ(unmarked->activeInterfaceName, "Wi");
    EXPECT_EQ(unmarked->activeInterfaceType, "other");
    EXPECT_EQ(unmarked->accessLabel, "已联网");
    // No rows give no record at all, so callers must test the result before using it.
    EXPECT_FALSE(host::assemble_active_network({}));
}

TEST(ActiveNetworkRecord, DualConnectionNeedsAUsableGatewayOnBothKinds) {
    struct Case {
        std::vector<records::NetworkInterfaceInfo> rows;
        bool dual;
    };
    const Case cases[] = {
        {{row("eth0", "ethernet", false, "0.0.0.0"), row("wlan0", "wifi", false, "192.168.1.1")}, false},
        {{row("eth0", "ethernet", true, ""), row("wlan0", "wifi", false, "192.168.1.1")}, true},
        {{row("eth0", "ethernet", false, " 10.0.0.1 "), row("wlan0", "wifi", false, "192.168.1.1")}, true},
        {{row("eth0", "ethernet", false, "  "), row("wlan0", "wifi", true, "")}, false},
        {{row("wlan1", "wifi", true, ""), row("wlan0", "wifi", false, "192.168.1.1")}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(host::assemble_active_network(c.rows)->dualConnected, c.dual);
    EXPECT_EQ(names(host::filter_interfaces_with_gateway(cases[0].rows)),
              (std::vector<std::string>{"wlan0"}));
}

TEST(ActiveNetworkRecord, UnknownKindOnlyFromAnItemSaysSo) {
    PsActiveNetworkResult configuration;
    // The kind is given in capitals and comes out in small letters. Unlike an empty kind or
    // "other", it is not replaced by a guess, and the label then reads as not connected although a
    // row exists.
    configuration.interfaces = {item("modem", "UNKNOWN")};
    auto info = host::assemble_active_network(host::build_interface_rows(configuration, {}));
    EXPECT_EQ(info->activeInterfaceType, "unknown");
    EXPECT_EQ(info->accessLabel, "未联网");
}

}  // namespace
