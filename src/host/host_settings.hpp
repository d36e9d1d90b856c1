#pragma once
// The deployment's settings of the host queries: where the outside services are, and the optical
// service's authorisation and trust anchor. Read once when the subsystem is installed; none is built in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"

namespace pathlyra::host {

inline constexpr std::string_view kOpticalServerSetting = "opticalServer";
inline constexpr std::string_view kOpticalAuthorizationSetting = "opticalAuthorization";
inline constexpr std::string_view kOpticalTrustAnchorSetting = "opticalTrustAnchor";
inline constexpr std::string_view kPublicIpServicesSetting = "publicIpServices";
inline constexpr std::string_view kDnsEchoNameSetting = "dnsEchoName";
inline constexpr std::string_view kDnsEchoServerSetting = "dnsEchoServer";
inline constexpr std::string_view kHealthCheckSiteSetting = "healthCheckSite";

struct OpticalSettings {
    std::string server;                        // host name; the port and path are the service's own
    std::optional<std::string> authorization;  // a secret: never logged, never shown
    std::optional<std::string> trust_anchor;   // PEM file trusted besides the system's roots
};

struct HostSettings {
    OpticalSettings optical;
    std::vector<std::string> public_ip_services;  // URLs of plain-text echo services, asked in order
    std::string dns_echo_name;                    // a name whose TXT record is the asking resolver's address
    std::string dns_echo_server;                  // the name server that answers for it
    std::string health_check_site;                // probed when the health check is given no site
};

// Texts are trimmed; a missing or mistyped value is empty. A relative trust-anchor path is read against
// the settings file's folder.
HostSettings read_host_settings(const command::Setup& setup);

}  // namespace pathlyra::host
