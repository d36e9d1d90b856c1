#pragma once
// What live capture takes from its surroundings, so that tests can point it at fixture trees, a fake
// resolver and short periods.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/net/ip_address.hpp"
#include "core/result.hpp"
#include "platform/packet_capture.hpp"

namespace pathlyra::region {
class IpRegionResolver;
}

namespace pathlyra::live {

// The interface carrying the IPv4 default route, as the automatic device choice sees it.
struct DefaultRouteInterface {
    std::string name;
    std::string ipv4;  // dotted, possibly empty
};

struct LiveEnvironment {
    std::filesystem::path system_root = "/";  // of proc/
    platform::CaptureHelper helper;
    const Clock* clock = &system_clock();
    // The system's resolver for a host (with port 0); the error text is the resolver's.
    std::function<Result<std::vector<IpAddress>>(const std::string& host)> resolve;
    std::function<std::optional<DefaultRouteInterface>()> default_route;
    std::function<region::IpRegionResolver*()> regions;  // none: no region texts
    std::chrono::milliseconds dns_refresh_period{std::chrono::seconds(60)};
    std::chrono::milliseconds watcher_period{std::chrono::seconds(2)};
    std::chrono::milliseconds discovery_expiry{std::chrono::seconds(30)};
};

}  // namespace pathlyra::live
