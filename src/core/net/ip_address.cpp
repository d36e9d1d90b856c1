/*
 * Converts addresses between text and the byte form IpAddress holds, and orders lists of them for
 * display. Parsing hands the text to inet_pton and passes the bytes, in network order, to the v4
 * and v6 factories, which set the family flag to match. An IPv4 address fills the first 4 of the
 * 16 bytes and leaves the other 12 zero, so the header's defaulted comparisons can work on the
 * whole array.
 */
#include "core/net/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace pathlyra {

IpAddress IpAddress::v4(std::span<const std::uint8_t, 4> bytes) {
    IpAddress address;
    std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
    return address;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::array<std::uint8_t, 4> bytes{a, b, c, d};
    return v4(std::span<const std::uint8_t, 4>(bytes));
}

IpAddress IpAddress::v6(std::span<const std::uint8_t, 16> bytes) {
    IpAddress address;
    address.v6_ = true;
    std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
    return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // The order cannot change the result: IPv6 text needs a colon, which dotted decimal never has.
    if (auto address = parse_v4(text)) return address;
    return parse_v6(text);
}

std::optional<IpAddress> IpAddress::parse_v4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    // The std::string copy supplies the terminating zero that inet_pton needs and a string_view
    // does not promise.
    if (::inet_pton(AF_INET, std::string(text).c_str(), bytes.data()) != 1) return std::nullopt;
    return v4(bytes);
}

std::optional<IpAddress> IpAddress::parse_v6(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET6, std::string(text).c_str(), bytes.data()) != 1) return std::nullopt;
    return v6(bytes);
}

IpAddress IpAddress::unmapped() const {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!v6_ || std::memcmp(bytes_.data(), kMappedPrefix, 12) != 0) return *this;
    return v4(std::span<const std::uint8_t, 4>(bytes_.data() + 12, 4));
}

std::string IpAddress::text() const {
    // glibc's inet_ntop writes the RFC 5952 form: lower case, a lone zero group is not shortened.
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), buffer, sizeof buffer);
    return buffer;
}

void sort_by_text(std::vector<IpAddress>& addresses) {
    std::vector<std::pair<std::string, IpAddress>> keyed;
    keyed.reserve(addresses.size());
    for (const auto& address : addresses) keyed.emplace_back(address.text(), address);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    addresses.clear();
    // Sorting has put equal addresses side by side, so comparing with the last one kept is enough.
    for (auto& [text, address] : keyed)
        if (addresses.empty() || !(addresses.back() == address)) addresses.push_back(address);
}

}  // namespace pathlyra
