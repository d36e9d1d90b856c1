/*
 * Asks the kernel over rtnetlink for links, IPv4 addresses and, for the full configuration, IPv4
 * routes, then joins the answers by interface index. The dumps run one after another on one socket
 * and share a single deadline, so the limit bounds them together. Files under sysfs then add the
 * kind, speed and hardware flag of each interface. A failed dump fails the whole call with a
 * message, while a missing sysfs file only leaves a detail out.
 */
#include "platform/ip_configuration.hpp"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/linux/netlink.hpp"
#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

using netlink::Attribute;
using netlink::read_as;

struct Link {
    std::uint32_t index = 0;
    std::string name;
    std::uint16_t hardware_type = 0;
    bool usable = false;  // up, carrying traffic, not the loopback
};

// One next hop of a default route. An index of 0 means no interface was given, and an empty
// gateway means the route named no IPv4 gateway.
struct DefaultRoute {
    std::uint32_t index = 0;
    std::string gateway;
    std::uint32_t metric = 0;
};

// The payload holds the address in network byte order, as inet_ntop expects. Fewer than four bytes
// give an empty string, which callers treat as no address.
std::string ipv4_text(std::span<const std::byte> payload) {
    auto address = read_as<in_addr>(payload);
    if (!address) return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &*address, text, sizeof text);
    return text;
}

// Each request type needs its own fixed structure straight after the netlink header, because the
// kernel reads the family from there. Every type other than links and addresses is sent with the
// route structure, so a new kind of question needs its own branch here.
std::expected<std::vector<netlink::Message>, int> dump(netlink::Socket& socket, std::uint16_t type,
                                                       unsigned char family,
                                                       std::chrono::steady_clock::time_point deadline) {
    netlink::RequestBuilder request(type, NLM_F_DUMP);
    if (type == RTM_GETLINK) {
        ifinfomsg fixed{};
        fixed.ifi_family = family;
        request.fixed(fixed);
    } else if (type == RTM_GETADDR) {
        ifaddrmsg fixed{};
        fixed.ifa_family = family;
        request.fixed(fixed);
    } else {
        rtmsg fixed{};
        fixed.rtm_family = family;
        request.fixed(fixed);
    }
    return socket.ask(request.finish(), deadline);
}

// Turns link messages into links sorted by index. Unusable links are kept, so that a default route
// can still be given a name; callers filter on the flag if they need to.
std::vector<Link> links_of(const std::vector<netlink::Message>& messages) {
    std::vector<Link> links;
    for (const auto& message : messages) {
        // The fixed part is copied out before the attributes are walked; a message too short for
        // it is skipped, which also keeps the subspan below in range.
        auto info = read_as<ifinfomsg>(message.payload);
        if (message.type != RTM_NEWLINK || !info) continue;
        Link link;
        link.index = static_cast<std::uint32_t>(info->ifi_index);
        link.hardware_type = info->ifi_type;
        // Stays unknown when the attribute is absent, so the lower-layer flag then decides about
        // the carrier.
        std::uint8_t operstate = IF_OPER_UNKNOWN;
        for (const Attribute& a :
             netlink::attributes_of(std::span(message.payload).subspan(NLMSG_ALIGN(sizeof(ifinfomsg))))) {
            if (a.type == IFLA_IFNAME)
                link.name = netlink::string_of(a.payload);
            else if (a.type == IFLA_OPERSTATE)
                operstate = read_as<std::uint8_t>(a.payload).value_or(IF_OPER_UNKNOWN);
        }
        // Software links such as tunnels never report an operational state; they count when their carrier is
        // up.
        bool carrier = operstate == IF_OPER_UP ||
                       (operstate == IF_OPER_UNKNOWN && (info->ifi_flags & IFF_LOWER_UP) != 0);
        // Administratively up and having a carrier are separate conditions: an enabled port with
        // its cable pulled is up but not usable.
        link.usable = (info->ifi_flags & IFF_UP) != 0 && carrier && info->ifi_type != ARPHRD_LOOPBACK;
        links.push_back(std::move(link));
    }
    std::ranges::sort(links, {}, &Link::index);
    return links;
}

// The first IPv4 address of each interface, in the kernel's order.
std::map<std::uint32_t, std::string> addresses_of(const std::vector<netlink::Message>& messages) {
    // emplace leaves an existing entry alone, so later addresses of the same interface are
    // ignored.
    std::map<std::uint32_t, std::string> first;
    for (const auto& message : messages) {
        auto info = read_as<ifaddrmsg>(message.payload);
        if (message.type != RTM_NEWADDR || !info || info->ifa_family != AF_INET) continue;
        std::string local;
        std::string address;
        for (const Attribute& a :
             netlink::attributes_of(std::span(message.payload).subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))))) {
            if (a.type == IFA_LOCAL)
                local = ipv4_text(a.payload);
            else if (a.type == IFA_ADDRESS)
                address = ipv4_text(a.payload);
        }
        // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is always our own.
        std::string own = local.empty() ? address : local;
        if (!own.empty()) first.emplace(info->ifa_index, own);
    }
    return first;
}

// IPv4 default routes of the main table, one per next hop, in the kernel's order.
std::vector<DefaultRoute> default_routes_of(const std::vector<netlink::Message>& messages) {
    std::vector<DefaultRoute> routes;
    for (const auto& message : messages) {
        auto info = read_as<rtmsg>(message.payload);
        // A prefix length of 0 is what makes a route a default route. Requiring unicast drops
        // blackhole and unreachable entries, which lead to no interface, and the flags drop routes
        // whose next hop is dead or has lost its link.
        if (message.type != RTM_NEWROUTE || !info || info->rtm_family != AF_INET || info->rtm_dst_len != 0 ||
            info->rtm_type != RTN_UNICAST || (info->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) != 0)
            continue;
        // The header field has only eight bits; a table attribute, when present, carries the full
        // 32-bit number and replaces it.
        std::uint32_t table = info->rtm_table;
        DefaultRoute route;
        std::vector<DefaultRoute> hops;
        for (const Attribute& a :
             netlink::attributes_of(std::span(message.payload).subspan(NLMSG_ALIGN(sizeof(rtmsg))))) {
            if (a.type == RTA_TABLE)
                table = read_as<std::uint32_t>(a.payload).value_or(table);
            else if (a.type == RTA_OIF)
                route.index = read_as<std::uint32_t>(a.payload).value_or(0);
            else if (a.type == RTA_GATEWAY)
                route.gateway = ipv4_text(a.payload);
            else if (a.type == RTA_PRIORITY)
                route.metric = read_as<std::uint32_t>(a.payload).value_or(0);
            else if (a.type == RTA_MULTIPATH) {
                // Holds a run of next-hop records, each followed by its own attributes, with
                // rtnh_len covering both. An 8-byte record with one 8-byte gateway attribute has
                // length 16, so 8 bytes go to the inner walk and the next record starts at 16.
                auto rest = a.payload;
                while (rest.size() >= sizeof(rtnexthop)) {
                    auto hop = read_as<rtnexthop>(rest).value();
                    // A length below the record size would underflow the subtraction below and one
                    // beyond the data would read past it, so either ends the walk.
                    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > rest.size()) break;
                    DefaultRoute next;
                    next.index = static_cast<std::uint32_t>(hop.rtnh_ifindex);
                    for (const Attribute& inner : netlink::attributes_of(
                             rest.subspan(sizeof(rtnexthop), hop.rtnh_len - sizeof(rtnexthop))))
                        if (inner.type == RTA_GATEWAY) next.gateway = ipv4_text(inner.payload);
                    // Flags are tested per hop, so one dead hop does not remove the others of the
                    // same route.
                    if ((hop.rtnh_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) == 0) hops.push_back(next);
                    // The step is rounded up to the record alignment and capped at what remains,
                    // since the last record may come without padding.
                    rest = rest.subspan(std::min<std::size_t>(RTNH_ALIGN(hop.rtnh_len), rest.size()));
                }
            }
        }
        // Tested only after the walk, because the table attribute can come anywhere among the
        // others.
        if (table != RT_TABLE_MAIN) continue;
        // Without live hops the route's own interface counts. A multipath route whose hops are all
        // dead normally has no interface of its own, so its index stays 0 and it is dropped.
        if (hops.empty()) {
            if (route.index != 0) routes.push_back(route);
        } else {
            // The metric belongs to the route as a whole, so each hop takes it over before being
            // stored.
            for (DefaultRoute& hop : hops) hop.metric = route.metric, routes.push_back(hop);
        }
    }
    return routes;
}

// With the error code, a path that cannot be examined counts as absent instead of throwing.
bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Wi-Fi, Ethernet or other as the kernel sees the device, not as its name suggests.
std::string kind_of(const std::filesystem::path& folder, std::uint16_t hardware_type) {
    // Wi-Fi is tested first because wireless devices usually report the Ethernet hardware type too
    // and would otherwise pass the check further down.
    if (path_exists(folder / "wireless") || path_exists(folder / "phy80211")) return "wifi";
    if (auto uevent = linux_files::read_file(folder / "uevent"))
        for (std::string_view line : linux_files::lines_of(*uevent))
            if (line == "DEVTYPE=wlan") return "wifi";
    // Bridges and virtual Ethernet pairs also have the Ethernet type but no device entry, so they
    // end up as other.
    if (hardware_type == ARPHRD_ETHER && path_exists(folder / "device")) return "ethernet";
    return "other";
}

std::optional<std::string> link_speed_of(const std::filesystem::path& folder) {
    auto text = linux_files::read_file(folder / "speed");
    if (!text) return std::nullopt;
    // Cuts the trailing newline before parsing; without one, find gives npos and the whole text is
    // taken.
    auto speed = linux_files::parse_unsigned(std::string_view(*text).substr(0, text->find('\n')));
    // Unknown speeds read as -1 (or its unsigned form), which parse_unsigned refuses or finds huge.
    if (!speed || *speed == 0 || *speed >= UINT32_MAX) return std::nullopt;
    return std::to_string(*speed) + " Mbps";
}

}  // namespace

namespace {

struct LinksAndAddresses {
    std::vector<Link> links;
    std::map<std::uint32_t, std::string> addresses;
};

// Shared by both public functions. The first failing dump ends the read, and its message names the
// dump that failed.
Result<LinksAndAddresses> read_links_and_addresses(netlink::Socket& socket,
                                                   std::chrono::steady_clock::time_point deadline) {
    auto links = dump(socket, RTM_GETLINK, AF_UNSPEC, deadline);
    if (!links) return fail(std::string("rtnetlink links: ") + std::strerror(links.error()));
    auto addresses = dump(socket, RTM_GETADDR, AF_INET, deadline);
    if (!addresses) return fail(std::string("rtnetlink addresses: ") + std::strerror(addresses.error()));
    return LinksAndAddresses{links_of(*links), addresses_of(*addresses)};
}

Result<netlink::Socket> open_route_socket() {
    auto socket = netlink::Socket::open(NETLINK_ROUTE);
    if (!socket) return fail(std::string("rtnetlink: ") + std::strerror(socket.error()));
    return std::move(*socket);
}

}  // namespace

Result<IpConfiguration> read_ip_configuration(const std::filesystem::path& root,
                                              std::chrono::milliseconds limit) {
    // Fixed once as a point in time: with a limit of 500 ms, a link dump taking 200 ms leaves
    // about 300 ms for addresses and routes together.
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto socket = open_route_socket();
    if (!socket) return fail(socket.error());
    auto read = read_links_and_addresses(*socket, deadline);
    if (!read) return fail(read.error());
    auto route_messages = dump(*socket, RTM_GETROUTE, AF_INET, deadline);
    if (!route_messages)
        return fail(std::string("rtnetlink routes: ") + std::strerror(route_messages.error()));
    const std::vector<Link>& links = read->links;
    std::vector<DefaultRoute> routes = default_routes_of(*route_messages);
    // Lowest metric first; equal metrics keep the kernel's order.
    std::ranges::stable_sort(routes, {}, &DefaultRoute::metric);

    IpConfiguration configuration;
    // After the sort the front route has the lowest metric. Its name is looked up among all links,
    // so the default interface can be one that gets no row below.
    if (!routes.empty()) {
        configuration.default_index = routes.front().index;
        auto link = std::ranges::find(links, routes.front().index, &Link::index);
        if (link != links.end()) configuration.default_alias = link->name;
    }
    for (const Link& link : links) {
        auto address = read->addresses.find(link.index);
        // A row needs a usable link, an IPv4 address and a name, since the name also forms the
        // sysfs path.
        if (!link.usable || address == read->addresses.end() || link.name.empty()) continue;
        std::filesystem::path folder = root / "sys/class/net" / link.name;
        IpInterface row;
        row.index = link.index;
        row.name = link.name;
        row.kind = kind_of(folder, link.hardware_type);
        row.ipv4 = address->second;
        // The routes are sorted by metric, so the first match is the best one for this interface:
        // with metrics 100 and 600 the gateway of 100 is taken.
        auto route = std::ranges::find(routes, link.index, &DefaultRoute::index);
        if (route != routes.end()) row.gateway = route->gateway;
        row.link_speed = link_speed_of(folder);
        row.is_hardware = path_exists(folder / "device");
        configuration.interfaces.push_back(std::move(row));
    }
    return configuration;
}

// Looks only at whether an address exists, not at the usable flag, so loopback and links that are
// down are listed too. The names come in order of interface index.
Result<std::vector<std::string>> interfaces_with_ipv4(std::chrono::milliseconds limit) {
    auto socket = open_route_socket();
    if (!socket) return fail(socket.error());
    auto read = read_links_and_addresses(*socket, std::chrono::steady_clock::now() + limit);
    if (!read) return fail(read.error());
    std::vector<std::string> names;
    for (const Link& link : read->links)
        if (read->addresses.contains(link.index)) names.push_back(link.name);
    return names;
}

}  // namespace pathlyra::platform
