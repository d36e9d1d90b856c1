#pragma once
// The machine's own address on the route toward another one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pathlyra::platform {

// The local IPv4 address, in dotted form, that the system would send from toward `remote_ipv4`:port. A
// UDP socket is connected and read back; nothing is sent. None when there is no route or a call fails.
std::optional<std::string> local_ipv4_toward(std::string_view remote_ipv4, std::uint16_t port);

}  // namespace pathlyra::platform
