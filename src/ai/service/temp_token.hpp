#pragma once
// The temporary AI key: asked of the provider's token service under a request name made of the operator's
// ID, the last part of this PC's local address and two random characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ai/service/service_settings.hpp"
#include "ai/service/token_records.hpp"
#include "core/result.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kTokenRequestFailedText = "获取临时 token 失败 (HTTP ";
inline constexpr std::string_view kTokenFailedText = "获取临时 token 失败：";
inline constexpr std::string_view kTokenRedirectText = "令牌服务把请求转向了 ";
inline constexpr std::string_view kTokenRedirectRefusedText = "，为保护代理密钥未跟随，请检查令牌服务地址";
// The reply is four short members.
inline constexpr std::size_t kTokenReplyBytes = 64 * 1024;
inline constexpr std::string_view kTokenDecodeFailedText = "error decoding response body";
inline constexpr std::string_view kOtherOperatorText = "工号与当前登录的工号不一致，请重新登录";
inline constexpr std::string_view kProxyKeyHeader = "X-Proxy-Key";

// Appends `count` characters drawn uniformly from the digits and the lower-case letters a to z.
Status append_random_base36(std::size_t count, std::string& text);

// The local address toward the probe address, or "unk" and three random characters without one.
Result<std::string> local_address_text(const std::optional<std::string>& probe);

// The first three characters of the user name, the part after the last "." of the local address and two
// random characters, joined by "-".
Result<std::string> build_token_name(std::string_view username, std::string_view local_address);

// Fails at once, sending nothing, while the service's address or its proxy key is not configured. The proxy
// key goes to the configured service only: a redirect is never followed, and no error text carries it.
Result<records::TokenResponse> fetch_temp_token(const AiServiceSettings& settings, std::string_view username);

}  // namespace pathlyra::ai
