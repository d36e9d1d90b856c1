// nl80211 station messages, built as the kernel lays them out, read for signal and bit rate.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <vector>

#include "platform/linux/nl80211_station.hpp"

namespace {

using Bytes = std::vector<std::byte>;

// Builds one netlink attribute: a 2-byte length, a 2-byte type, then the payload. The length
// counts the header and payload but not the padding, so a 1-byte payload gives length 5 in 8
// bytes.
Bytes attribute(std::uint16_t type, const Bytes& payload) {
    Bytes out(4);
    std::uint16_t length = static_cast<std::uint16_t>(4 + payload.size());
    std::memcpy(out.data(), &length, 2);
    std::memcpy(out.data() + 2, &type, 2);
    out.insert(out.end(), payload.begin(), payload.end());
    // Rounds up to a multiple of four, (5 + 3) & ~3 = 8, so that the next attribute starts where a
    // reader expects it.
    out.resize((out.size() + 3) & ~std::size_t{3});
    return out;
}
// The bytes are copied in the machine's own order, as netlink uses them. The type of T fixes the
// payload's size, hence the explicit types at the calls.
template <class T>
Bytes value(T v) {
    Bytes out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// The generic netlink header holds the command in its first byte; the others stay zero.
Bytes message(const Bytes& attributes) {
    Bytes out(GENL_HDRLEN);
    out[0] = std::byte{NL80211_CMD_NEW_STATION};
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

TEST(WifiStation, SignalAndTheWiderBitRate) {
    // The inactive time comes first, so the reader has to step over an attribute it does not
    // report. The signal is a signed byte: read as unsigned, -55 would be 201.
    Bytes info =
        concat({attribute(NL80211_STA_INFO_INACTIVE_TIME, value<std::uint32_t>(10)),
                attribute(NL80211_STA_INFO_SIGNAL, value<std::int8_t>(-55)),
                attribute(NL80211_STA_INFO_TX_BITRATE | NLA_F_NESTED,
                          concat({attribute(NL80211_RATE_INFO_BITRATE, value<std::uint16_t>(650)),
                                  attribute(NL80211_RATE_INFO_BITRATE32, value<std::uint32_t>(8667))}))});
    auto station = pathlyra::platform::nl80211::parse_station(
        message(concat({attribute(NL80211_ATTR_IFINDEX, value<std::uint32_t>(3)),
                        attribute(NL80211_ATTR_STA_INFO | NLA_F_NESTED, info)})));
    ASSERT_TRUE(station);
    EXPECT_EQ(station->signal_dbm, -55);
    // Rates are in units of 100 kbit/s, so 8667 is 866.7 Mbit/s. The 16-bit 650 would have given
    // 65.0.
    EXPECT_EQ(station->bitrate_mbps, 866.7);
}

TEST(WifiStation, MissingPartsStayAbsent) {
    // The nested flag is left off the types here, and the content must be found all the same.
    auto rate16 = pathlyra::platform::nl80211::parse_station(message(attribute(
        NL80211_ATTR_STA_INFO, attribute(NL80211_STA_INFO_TX_BITRATE,
                                         attribute(NL80211_RATE_INFO_BITRATE, value<std::uint16_t>(540))))));
    ASSERT_TRUE(rate16);
    EXPECT_EQ(rate16->signal_dbm, std::nullopt);
    EXPECT_EQ(rate16->bitrate_mbps, 54.0);

    EXPECT_FALSE(
        pathlyra::platform::nl80211::parse_station(message(attribute(NL80211_ATTR_IFINDEX, value(3)))));
    // Two bytes are fewer than the generic netlink header itself.
    EXPECT_FALSE(pathlyra::platform::nl80211::parse_station(Bytes(2)));
    // A truncated attribute ends the walk instead of reading past the message.
    Bytes truncated = message(
        attribute(NL80211_ATTR_STA_INFO, attribute(NL80211_STA_INFO_SIGNAL, value<std::int8_t>(-40))));
    // The message is 16 bytes: 4 of header and a 12-byte attribute with the signal inside. After
    // the cut 6 bytes remain of an attribute that still claims 12.
    truncated.resize(truncated.size() - 6);
    auto partial = pathlyra::platform::nl80211::parse_station(truncated);
    EXPECT_TRUE(!partial || !partial->signal_dbm);
}

}  // namespace
