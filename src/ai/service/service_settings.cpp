/*
 * Turns the deployment's raw JSON settings into checked service addresses and keys.
 * ai_service_settings does not stop at the first bad one: each required setting ends up as either
 * a usable value or the text of its fault, and unusable_key_settings later collects those texts.
 * Both host settings go through the same parser, so they accept the same forms.
 */
#include "ai/service/service_settings.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "core/log.hpp"
#include "core/text/ascii.hpp"

namespace pathlyra::ai {
namespace {

// Looks at the characters only, so a dotted IPv4 address passes here too. Slashes, spaces and
// colons are refused, which keeps a scheme or a path out of the address built from it.
bool is_host_name(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!text::is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

// The size test comes first because front() and back() need a non-empty text. inet_pton reads up
// to a terminating zero, hence the copy of the part between the brackets.
bool is_bracketed_ipv6(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &address) == 1;
}

// The whole text must be digits: "80a" stops short of the end and is refused, as are "", "0" and
// "65536".
std::optional<std::uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Absent, not a string and empty all give null, so callers report the three alike as not set.
const std::string* non_empty_text(const json::Json* value) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return nullptr;
    return &value->get_ref<const std::string&>();
}

}  // namespace

std::string missing_setting_text(std::string_view setting) {
    return "\"" + std::string(setting) + "\" is not set in pathlyra.json";
}

Result<std::string> http_address_from_host_setting(const json::Json* value, std::string_view setting,
                                                   std::uint16_t default_port) {
    const std::string* text = non_empty_text(value);
    if (!text) return fail(missing_setting_text(setting));
    std::string_view host = *text;
    std::optional<std::uint16_t> port = default_port;
    std::size_t colon = host.rfind(':');
    // The last colon starts a port unless it lies inside brackets. "[::1]:90" has it right after
    // "]" and splits into "[::1]" and 90; "[::1]" is left whole with the default port. A text that
    // begins with a colon passes the first test, so colon - 1 is not computed from zero.
    if (colon != std::string_view::npos && (host.front() != '[' || host.substr(colon - 1, 1) == "]")) {
        port = port_of(host.substr(colon + 1));
        host = host.substr(0, colon);
    }
    if (!port || !(is_host_name(host) || is_bracketed_ipv6(host)))
        return fail("\"" + std::string(setting) + "\" in pathlyra.json is not a host or host:port");
    return "http://" + std::string(host) + ":" + std::to_string(*port);
}

AiServiceSettings ai_service_settings(const command::Setup& setup) {
    AiServiceSettings settings;
    settings.token_service = http_address_from_host_setting(setup.setting(kTokenServiceHostSetting),
                                                            kTokenServiceHostSetting, kTokenServicePort);
    if (const std::string* key = non_empty_text(setup.setting(kTokenServiceProxyKeySetting))) {
        settings.proxy_key = *key;
        log::add_secret(*key);
    } else {
        settings.proxy_key = fail(missing_setting_text(kTokenServiceProxyKeySetting));
    }
    auto gateway = http_address_from_host_setting(setup.setting(kAiGatewayHostSetting), kAiGatewayHostSetting,
                                                  kAiGatewayPort);
    settings.gateway_base_url = gateway ? *gateway + std::string(kAiGatewayPath) : gateway;
    // The probe is optional: a host name or other bad value leaves the field empty with a warning,
    // and the token name then uses random characters instead.
    if (const std::string* probe = non_empty_text(setup.setting(kLocalAddressProbeSetting))) {
        in_addr address{};
        if (inet_pton(AF_INET, probe->c_str(), &address) == 1)
            settings.local_address_probe = *probe;
        else
            log::warn("\"{}\" in pathlyra.json is not an IPv4 address; the local address stays unknown",
                      kLocalAddressProbeSetting);
    }
    return settings;
}

std::vector<std::string> unusable_key_settings(const AiServiceSettings& settings) {
    std::vector<std::string> faults;
    for (const Result<std::string>* setting :
         {&settings.token_service, &settings.proxy_key, &settings.gateway_base_url}) {
        if (!*setting) faults.push_back(setting->error());
    }
    return faults;
}

}  // namespace pathlyra::ai
