#pragma once
// An IPv4 or IPv6 address as bytes. Two addresses are equal when family and bytes are equal: an IPv4
// address and its IPv4-mapped IPv6 form differ.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra {

class IpAddress {
  public:
    IpAddress() = default;
    static IpAddress v4(std::span<const std::uint8_t, 4> bytes);
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v6(std::span<const std::uint8_t, 16> bytes);
    // Dotted decimal, or an IPv6 text form without brackets; none for anything else.
    static std::optional<IpAddress> parse(std::string_view text);
    // The same for one family alone.
    static std::optional<IpAddress> parse_v4(std::string_view text);
    static std::optional<IpAddress> parse_v6(std::string_view text);

    bool is_v6() const { return v6_; }
    // 4 or 16 bytes.
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), v6_ ? 16u : 4u}; }
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address; any other address unchanged.
    IpAddress unmapped() const;
    // Dotted decimal; IPv6 in the RFC 5952 form (lower case, the longest run of zero groups as "::").
    std::string text() const;

    bool operator==(const IpAddress&) const = default;
    // A total order for maps and sets (family, then bytes); not the display order below.
    std::strong_ordering operator<=>(const IpAddress&) const = default;

  private:
    bool v6_ = false;
    std::array<std::uint8_t, 16> bytes_{};
};

// Sorts by the addresses' standard texts compared byte by byte (10.0.0.2 before 9.9.9.9) and removes
// repeats.
void sort_by_text(std::vector<IpAddress>& addresses);

}  // namespace pathlyra

template <>
struct std::hash<pathlyra::IpAddress> {
    std::size_t operator()(const pathlyra::IpAddress& address) const noexcept {
        std::size_t value = address.is_v6() ? 0x9e3779b97f4a7c15ull : 0;
        for (auto byte : address.bytes()) value = (value ^ byte) * 0x100000001b3ull;
        return value;
    }
};
