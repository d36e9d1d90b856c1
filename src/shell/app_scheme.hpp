#pragma once
// The application's own origin: the embedded interface served on a custom scheme that WebKit treats as
// secure and CORS-enabled, so module scripts, local storage and fetch behave as on an https origin.
#include <webkit2/webkit2.h>

#include <string_view>

namespace pathlyra::shell {

inline constexpr std::string_view app_scheme = "pathlyra";
inline constexpr std::string_view app_origin = "pathlyra://app";
inline constexpr std::string_view app_start_url = "pathlyra://app/";

void register_app_scheme(WebKitWebContext* context);

// Whether a URL belongs to the application's own origin (scheme and host, any path).
bool is_app_url(std::string_view url);

}  // namespace pathlyra::shell
