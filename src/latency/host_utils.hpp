#pragma once
// Host names and addresses of site entries.
#include <string>
#include <string_view>

namespace pathlyra::latency {

// The host of a site entry (a URL or a bare host, with or without a port): a domain lower-cased and in
// ASCII, an IPv4 address in dotted decimal, an IPv6 address in brackets; empty when nothing usable.
std::string host_from_url(std::string_view entry);

// An IPv6 address in standard text form, with or without square brackets (no zone suffix).
bool is_ipv6_literal(std::string_view text);

// An IPv4 or IPv6 address in plain text form, without brackets.
bool is_ip_literal(std::string_view text);

// The host as a ping tool operand: square brackets of an IPv6 literal removed.
std::string ping_operand(std::string_view host);

}  // namespace pathlyra::latency
