/*
 * Answers WebKit's requests for the custom scheme from the embedded assets. Registration ties the
 * scheme to one handler, which checks the whole URL against the application's origin, looks up the
 * path and hands the asset to WebKit as a stream. A foreign host or a failed lookup ends the
 * request with an error instead. The window's navigation policy uses the same origin check.
 */
#include "shell/app_scheme.hpp"

#include <string>

#include "app/embedded_assets.hpp"

namespace pathlyra::shell {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    if (!is_app_url(webkit_uri_scheme_request_get_uri(request))) {
        finish_with_error(request, "foreign host");
        return;
    }
    auto asset = app::serve_asset(app::web_assets(), path ? path : "/");
    if (!asset) {
        finish_with_error(request, asset.error());
        return;
    }
    // The body moves to the heap because WebKit may read the stream after this function has
    // returned; the free function deletes it with the last reference to the bytes.
    auto* body = new std::string(std::move(asset->body));
    const auto size = gint64(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer owner) { delete static_cast<std::string*>(owner); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, guint(asset->status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_app_url(std::string_view url) {
    if (!url.starts_with(app_origin)) return false;
    std::string_view rest = url.substr(app_origin.size());
    // What follows the origin must end the host name, so a host "apple", which also starts with
    // "app", is refused.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace pathlyra::shell
