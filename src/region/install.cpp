/*
 * Builds one IP region resolver from the deployment's settings and gives the same instance to the
 * registry's states and to the lookup command, so both work on one cache.
 */
#include "region/install.hpp"

#include "command/declare.hpp"
#include "core/text/white_space.hpp"
#include "region/ip_region.hpp"

namespace pathlyra::region {

namespace {
constexpr std::string_view kIpRegionServerSetting = "ipRegionServer";
}  // namespace

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    // A setting that is missing or is not text gives an empty server, with which lookups fail
    // without a request being sent.
    const json::Json* server = setup.setting(kIpRegionServerSetting);
    auto regions = std::make_shared<IpRegionResolver>(
        IpRegionOptions{.server = server && server->is_string()
                                      ? std::string(text::trim(server->get_ref<const std::string&>()))
                                      : std::string(),
                        .clock = setup.clock});
    registry.states().add(regions);
    // The handler holds its own shared pointer, so the resolver lives at least as long as the
    // handler does.
    add(registry, "get_ip_region", async, arg<std::string>("ip"), [regions](const std::string& ip) {
        return Result<std::optional<std::string>>(regions->region_for(ip));
    });
}

}  // namespace pathlyra::region
