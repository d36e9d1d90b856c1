#pragma once
// Where the AI part's outside services are, from the deployment's settings: the token service that
// issues temporary keys (plain HTTP, port 18080), its proxy key, the AI gateway (plain HTTP, port 8888,
// path /v1) and the address toward which the local address is learnt. No value is built in.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"
#include "core/result.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kTokenServiceHostSetting = "tokenServiceHost";
inline constexpr std::string_view kTokenServiceProxyKeySetting = "tokenServiceProxyKey";
inline constexpr std::string_view kAiGatewayHostSetting = "aiGatewayHost";
inline constexpr std::string_view kLocalAddressProbeSetting = "localAddressProbe";

inline constexpr std::uint16_t kTokenServicePort = 18080;
inline constexpr std::uint16_t kAiGatewayPort = 8888;
inline constexpr std::string_view kAiGatewayPath = "/v1";
inline constexpr std::uint16_t kLocalAddressProbePort = 80;

// "\"name\" is not set in pathlyra.json".
std::string missing_setting_text(std::string_view setting);

struct AiServiceSettings {
    // "http://host:port", or the text that names the missing or unusable setting.
    Result<std::string> token_service = fail(missing_setting_text(kTokenServiceHostSetting));
    Result<std::string> proxy_key = fail(missing_setting_text(kTokenServiceProxyKeySetting));
    Result<std::string> gateway_base_url = fail(missing_setting_text(kAiGatewayHostSetting));
    std::optional<std::string> local_address_probe;  // an IPv4 address
    std::chrono::milliseconds token_timeout{15000};
};

// "http://" and the host with its port: the setting holds a host name, an IPv4 address or a bracketed IPv6
// address, with an optional ":port" (else `default_port`).
Result<std::string> http_address_from_host_setting(const json::Json* value, std::string_view setting,
                                                   std::uint16_t default_port);

AiServiceSettings ai_service_settings(const command::Setup& setup);

// What is wrong with the settings the key fetch and the AI gateway need, one text per setting ("\"name\" is
// not set in pathlyra.json"), in the order of the settings; empty when all three are usable.
std::vector<std::string> unusable_key_settings(const AiServiceSettings& settings);

}  // namespace pathlyra::ai
