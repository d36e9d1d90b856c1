/*
 * Builds a request name, posts it to the token service with the proxy key in a header and decodes
 * the reply into a temporary key. fetch_temp_token drives the rest: the settings are checked
 * first, then the local address is found, because its last part goes into the name. Both the name
 * and the substitute for an unknown address draw their random characters from
 * append_random_base36. A failed step ends the fetch with its own text.
 */
#include "ai/service/temp_token.hpp"

#include "access/crypto.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/utf8.hpp"
#include "net/http_client.hpp"
#include "platform/local_address.hpp"

namespace pathlyra::ai {
namespace {

constexpr std::string_view kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";
// The largest multiple of 36 a byte reaches; bytes above it are drawn again so that no character is likelier.
constexpr unsigned kUniformLimit = 252;

// Counts decoded characters, not bytes: of "李明123" it keeps "李明1", which is seven bytes. A decoded
// length of zero is stepped over as one byte, since the loop would otherwise stay on the same
// place.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
        std::size_t length = text::decode_utf8_at(text, end).length;
        end += length == 0 ? 1 : length;
    }
    return text.substr(0, end);
}

}  // namespace

Status append_random_base36(std::size_t count, std::string& text) {
    while (count > 0) {
        // Four of the 256 byte values are rejected, so the eight spare bytes make one round nearly
        // always enough; the outer loop draws again when it is not.
        auto bytes = access::random_bytes(count + 8);
        if (!bytes) return fail(bytes.error());
        for (char byte : *bytes) {
            auto value = static_cast<unsigned char>(byte);
            // The count test also stops the spare bytes from being used, which would take the
            // unsigned count below zero. A byte of 250 leaves 34 and gives "y"; 252 to 255 are
            // skipped.
            if (count == 0 || value >= kUniformLimit) continue;
            text += kBase36[value % kBase36.size()];
            --count;
        }
    }
    return {};
}

Result<std::string> local_address_text(const std::optional<std::string>& probe) {
    // A failed lookup is no error; it falls through to the same random text as having no probe.
    // Only a failure of the random source is returned.
    if (probe) {
        if (auto address = platform::local_ipv4_toward(*probe, kLocalAddressProbePort)) return *address;
    }
    std::string unknown = "unk";
    if (auto appended = append_random_base36(3, unknown); !appended) return fail(appended.error());
    return unknown;
}

Result<std::string> build_token_name(std::string_view username, std::string_view local_address) {
    std::size_t dot = local_address.rfind('.');
    std::string name =
        std::string(first_characters(username, 3)) + "-" +
        std::string(dot == std::string_view::npos ? local_address : local_address.substr(dot + 1)) + "-";
    if (auto appended = append_random_base36(2, name); !appended) return fail(appended.error());
    return name;
}

Result<records::TokenResponse> fetch_temp_token(const AiServiceSettings& settings,
                                                std::string_view username) {
    // Only these two settings stop the request, yet the logged list also names an unusable
    // gateway. The caller gets one text, the token service's when both are bad.
    if (!settings.token_service || !settings.proxy_key) {
        // The login itself succeeded; this line is all a first installer has to learn what is missing.
        std::string faults;
        for (const auto& fault : unusable_key_settings(settings))
            faults += (faults.empty() ? "" : "; ") + fault;
        log::warn("temporary key not requested after the login: {}", faults);
        if (!settings.token_service) return fail(settings.token_service.error());
        return fail(settings.proxy_key.error());
    }
    auto local = local_address_text(settings.local_address_probe);
    if (!local) return fail(local.error());
    auto name = build_token_name(username, *local);
    if (!name) return fail(name.error());
    const std::string& key = *settings.proxy_key;
    log::add_secret(key);
    // A redirect would carry the key's header to whatever host it names.
    auto client = net::HttpClient::create({.total_timeout = settings.token_timeout, .max_redirects = 0});
    if (!client) return fail(client.error().text);

    // The name starts with characters of the user name, which may be outside ASCII or have a
    // meaning in a query, so it is encoded.
    std::string url = *settings.token_service + "/token?name=" + net::percent_encode_query_value(*name);
    auto response = client->post(url, "", net::ReplyLimit::at_most(kTokenReplyBytes),
                                 {{std::string(kProxyKeyHeader), key}});
    if (!response) {
        log::warn("temporary key request failed: {} ({})", response.error().text, response.error().cause);
        if (response.error().stage == net::HttpFailure::Stage::too_large)
            return fail(std::string(kTokenFailedText) + response.error().text);
        return fail(text::mask_secret(response.error().text, key));
    }
    auto status = net::status_with_reason(response->status);
    // With no redirects followed, a 3xx answer arrives here as an ordinary response. It is tested
    // before the general status check so that the text can name the target; a 3xx without a
    // Location header is reported by that later check.
    if (auto location = response->header("Location");
        location && response->status >= 300 && response->status <= 399) {
        log::warn("temporary key request redirected: HTTP {}", status);
        return fail(std::string(kTokenRequestFailedText) + status + "): " + std::string(kTokenRedirectText) +
                    text::reply_excerpt(*location, {key}) + std::string(kTokenRedirectRefusedText));
    }
    if (response->status < 200 || response->status > 299) {
        log::warn("temporary key refused: HTTP {}", status);
        return fail(std::string(kTokenRequestFailedText) + status +
                    "): " + text::reply_excerpt(response->body, {key}));
    }
    auto token = json::from_text<records::TokenResponse>(response->body);
    if (!token) return fail(std::string(kTokenDecodeFailedText));
    // The new key is registered before the next log line and before the caller receives it. That
    // line names the key by its token name, not its value.
    log::add_secret(token->key);
    log::info("temporary key {} issued, expires at {}", token->name, token->expires_at);
    return token;
}

}  // namespace pathlyra::ai
