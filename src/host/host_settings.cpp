/*
 * Reads the deployment's settings into one HostSettings value. Absent texts stay empty or unset
 * rather than failing, so the queries that use them have to handle that case.
 */
#include "host/host_settings.hpp"

#include <filesystem>

#include "core/log.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::host {

namespace {

// Turns an empty text into no value, so callers test for presence alone.
std::optional<std::string> optional_text(const command::Setup& setup, std::string_view key) {
    std::string text = setup.text_setting(key);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

HostSettings read_host_settings(const command::Setup& setup) {
    HostSettings settings;
    settings.optical.server = setup.text_setting(kOpticalServerSetting);
    settings.optical.authorization = optional_text(setup, kOpticalAuthorizationSetting);
    // Done as soon as the value is read, before a query can use it.
    if (settings.optical.authorization) log::add_secret(*settings.optical.authorization);
    if (auto anchor = optional_text(setup, kOpticalTrustAnchorSetting)) {
        std::filesystem::path path(*anchor);
        // With the folder "/etc/app", "certs/ca.pem" becomes "/etc/app/certs/ca.pem". An absolute
        // path is kept, and without a folder a relative one stays as given.
        if (path.is_relative() && !setup.settings_folder.empty())
            path = std::filesystem::path(setup.settings_folder) / path;
        settings.optical.trust_anchor = path.string();
    }
    // A value that is not an array is ignored; entries that are blank or not texts are skipped,
    // and the rest keep their order.
    if (const json::Json* services = setup.setting(kPublicIpServicesSetting);
        services && services->is_array()) {
        for (const json::Json& service : *services)
            if (service.is_string() && !text::trim(service.get_ref<const std::string&>()).empty())
                settings.public_ip_services.emplace_back(text::trim(service.get_ref<const std::string&>()));
    }
    settings.dns_echo_name = setup.text_setting(kDnsEchoNameSetting);
    settings.dns_echo_server = setup.text_setting(kDnsEchoServerSetting);
    settings.health_check_site = setup.text_setting(kHealthCheckSiteSetting);
    return settings;
}

}  // namespace pathlyra::host
