#pragma once
// The system's name resolver.
#include <string>
#include <vector>

#include "core/net/ip_address.hpp"
#include "core/result.hpp"

namespace pathlyra::platform {

// Every address the system's resolver gives for `host` with port 0, IPv4 and IPv6, in its order; the
// failure is the resolver's own text.
Result<std::vector<IpAddress>> resolve_host(const std::string& host);

}  // namespace pathlyra::platform
