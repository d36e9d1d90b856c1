/*
 * Lists the machine's Wi-Fi links with their signal and bitrate. sysfs supplies the wireless
 * interfaces; then one generic netlink socket is asked first for the nl80211 family number and
 * then for the stations of each interface in turn. All the requests share one deadline. Failures
 * shorten the reading instead of being returned, except that a refusal for lack of rights sets
 * access_denied.
 */
#include "platform/wifi_links.hpp"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/netlink.hpp"
#include "platform/linux/nl80211_station.hpp"
#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

struct WirelessInterface {
    std::uint32_t index = 0;
    std::string name;
};

// With `error` passed, a missing sys/class/net gives an empty iteration instead of an exception,
// and so an empty list.
std::vector<WirelessInterface> wireless_interfaces(const std::filesystem::path& root) {
    std::vector<WirelessInterface> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root / "sys/class/net", error)) {
        const auto& folder = entry.path();
        // Any one of three signs is enough: a "wireless" entry, a "phy80211" entry or, failing
        // both, the DEVTYPE line in uevent.
        bool wireless = std::filesystem::exists(folder / "wireless", error) ||
                        std::filesystem::exists(folder / "phy80211", error);
        if (!wireless) {
            if (auto uevent = linux_files::read_file(folder / "uevent"))
                for (std::string_view line : linux_files::lines_of(*uevent))
                    wireless |= line == "DEVTYPE=wlan";
        }
        if (!wireless) continue;
        auto text = linux_files::read_file(folder / "ifindex");
        // parse_unsigned refuses trailing characters, so the text is cut at its line break: "3\n"
        // becomes "3", then 3. An interface without a readable index is left out, since the
        // station request needs it.
        auto index = text ? linux_files::parse_unsigned(std::string_view(*text).substr(0, text->find('\n')))
                          : std::nullopt;
        if (index && *index <= UINT32_MAX)
            found.push_back({static_cast<std::uint32_t>(*index), folder.filename().string()});
    }
    // Directory order is unspecified; sorting by index keeps the order of the links steady between
    // readings.
    std::ranges::sort(found, {}, &WirelessInterface::index);
    return found;
}

// The kernel assigns the nl80211 number at run time, so it is looked up by name through the fixed
// control family GENL_ID_CTRL.
std::optional<std::uint16_t> nl80211_family(netlink::Socket& socket,
                                            std::chrono::steady_clock::time_point deadline) {
    genlmsghdr header{};
    header.cmd = CTRL_CMD_GETFAMILY;
    header.version = 1;
    auto request = netlink::RequestBuilder(GENL_ID_CTRL, 0)
                       .fixed(header)
                       .string_attribute(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME)
                       .finish();
    auto answer = socket.ask(std::move(request), deadline);
    // The attributes start after the generic netlink header, so a payload shorter than that header
    // is refused before subspan skips it.
    if (!answer || answer->empty() || answer->front().payload.size() < GENL_HDRLEN) return std::nullopt;
    for (const auto& attribute :
         netlink::attributes_of(std::span(answer->front().payload).subspan(GENL_HDRLEN)))
        if (attribute.type == CTRL_ATTR_FAMILY_ID) return netlink::read_as<std::uint16_t>(attribute.payload);
    return std::nullopt;
}

}  // namespace

WifiReading read_wifi_links(const std::filesystem::path& root, std::chrono::milliseconds limit) {
    WifiReading reading;
    auto interfaces = wireless_interfaces(root);
    if (interfaces.empty()) return reading;
    auto socket = netlink::Socket::open(NETLINK_GENERIC);
    if (!socket) return reading;
    // The deadline is fixed once, before the family lookup, so `limit` bounds the whole series of
    // requests and not each one.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto family = nl80211_family(*socket, deadline);
    if (!family) return reading;
    for (const WirelessInterface& wireless : interfaces) {
        genlmsghdr header{};
        header.cmd = NL80211_CMD_GET_STATION;
        header.version = 1;
        auto request = netlink::RequestBuilder(*family, NLM_F_DUMP)
                           .fixed(header)
                           .attribute(NL80211_ATTR_IFINDEX, &wireless.index, sizeof wireless.index)
                           .finish();
        auto answer = socket->ask(std::move(request), deadline);
        if (!answer) {
            // A refusal is noted but does not end the loop, so links already found stay and the
            // remaining interfaces are still asked.
            if (answer.error() == EPERM || answer.error() == EACCES) reading.access_denied = true;
            continue;
        }
        // A managed interface lists the one access point it is associated with.
        for (const auto& message : *answer) {
            // The payload goes in whole, with the generic netlink header that nl80211_family skips
            // itself.
            auto station = nl80211::parse_station(message.payload);
            if (!station) continue;
            reading.links.push_back(
                {wireless.name, wireless.index, station->signal_dbm, station->bitrate_mbps});
            // Messages that do not parse as a station are passed over; the first that does ends
            // the search, so an interface adds at most one link.
            break;
        }
    }
    return reading;
}

}  // namespace pathlyra::platform
