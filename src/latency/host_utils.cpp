/*
 * Extracts the host from a site entry and tells address literals from names. An entry goes through
 * libcurl's URL parser first, and the host found is then normalised by its kind, domains through
 * ICU. An empty string means failure in the helpers, and it is what makes host_from_url turn to
 * the plain text cut.
 */
#include "latency/host_utils.hpp"

#include <curl/curl.h>
#include <unicode/uidna.h>

#include <memory>

#include "core/net/ip_address.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::latency {

namespace {

bool parses_as_ipv6(std::string_view text) {
    return IpAddress::parse_v6(text).has_value();
}

bool parses_as_ipv4(std::string_view text) {
    return IpAddress::parse_v4(text).has_value();
}

// Domain to ASCII as the URL standard does it: UTS #46 mapping (lower-casing included), no transitional
// processing; a name the mapping refuses is no host.
std::string domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the handle on each return below.
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status),
        &uidna_close);
    if (U_FAILURE(status)) return {};
    // A result that does not fit this buffer sets a failure status, and the name is refused rather
    // than cut short.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // Hyphen and length rules are not part of the URL standard's host check.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_EMPTY_LABEL |
                                       UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // The status tells of a failed call, the info bits of a name that breaks a rule; a call can
    // succeed and still set bits, so both are checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string host_by_url_parser(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return {};
    // The flag admits schemes that libcurl itself does not support, since only the host is wanted.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* raw = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, CURLU_URLDECODE) != CURLUE_OK || !raw) return {};
    std::string host(raw);
    // libcurl allocated the text, so it is copied first and then released with curl_free.
    curl_free(raw);
    if (host.empty()) return {};
    if (host.front() == '[') {
        // Written back in its canonical form: lower-case hex, the longest zero run compressed.
        auto address = IpAddress::parse_v6(host.substr(1, host.find(']') - 1));
        if (!address) return host;
        return "[" + address->text() + "]";
    }
    // A dotted address is returned before the domain mapping, which is for names.
    if (parses_as_ipv4(host)) return host;
    return domain_to_ascii(host);
}

std::string fallback_host(std::string_view trimmed) {
    std::string_view rest = trimmed.substr(0, trimmed.find_first_of("/?#"));
    rest = text::trim(rest);
    if (rest.empty()) return {};
    if (rest.front() == '[') {
        while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find(']')));
    }
    // A single colon separates a port, while several mean an IPv6 address without brackets:
    // "example:8080" gives "example", and "fe80::1" stays whole.
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && rest.find(':', colon + 1) == std::string_view::npos)
        return std::string(rest.substr(0, colon));
    return std::string(rest);
}

}  // namespace

std::string host_from_url(std::string_view entry) {
    std::string_view trimmed = text::trim(entry);
    if (trimmed.empty()) return {};
    std::string url(trimmed);
    // The parser is given a full URL, so a bare host gets a scheme; the fallback works on the
    // entry without it.
    if (url.find("://") == std::string::npos) url.insert(0, "https://");
    if (std::string host = host_by_url_parser(url); !host.empty()) return host;
    return fallback_host(trimmed);
}

bool is_ipv6_literal(std::string_view text) {
    if (parses_as_ipv6(text)) return true;
    while (!text.empty() && text.front() == '[') text.remove_prefix(1);
    while (!text.empty() && text.back() == ']') text.remove_suffix(1);
    return parses_as_ipv6(text);
}

bool is_ip_literal(std::string_view text) {
    return parses_as_ipv4(text) || parses_as_ipv6(text);
}

std::string ping_operand(std::string_view host) {
    // "[::1]" becomes "::1", while bracketed text that is no IPv6 address passes unchanged.
    if (!host.empty() && host.front() == '[' && is_ipv6_literal(host)) {
        while (!host.empty() && host.front() == '[') host.remove_prefix(1);
        while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    }
    return std::string(host);
}

}  // namespace pathlyra::latency
