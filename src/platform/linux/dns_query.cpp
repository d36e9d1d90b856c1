/*
 * Sends a TXT question to one chosen name server and returns the first string of each matching
 * record. query_txt first turns the server into an IPv4 address, which may itself take an A query
 * through the system's resolver, then points a second resolver state at that address. Both
 * questions go through query and records_of, and each has the limits to itself, so a server given
 * by name can take up to twice the time.
 */
#include "platform/dns_query.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <memory>

namespace pathlyra::platform {

namespace {

// A resolver state with our limits; res_nclose on every path.
struct ResolverState {
    struct __res_state state {};
    bool ready = false;
    explicit ResolverState(const DnsLimits& limits) {
        // res_ninit fills the state from the system's configuration, so our limits and options
        // have to be set after it or they would be overwritten.
        ready = ::res_ninit(&state) == 0;
        state.retrans = static_cast<int>(limits.per_try.count());
        state.retry = limits.tries;
        // The name is asked as given: no search domains.
        state.options &= ~static_cast<unsigned long>(RES_DNSRCH | RES_DEFNAMES);
    }
    ~ResolverState() {
        if (ready) ::res_nclose(&state);
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;
};

using Answer = std::vector<unsigned char>;

Result<Answer> query(ResolverState& resolver, std::string_view name, int type) {
    Answer answer(8192);
    std::string question(name);
    // A name that does not exist, or has no record of this type, also comes back as a negative
    // length and so as a failure.
    int length = ::res_nquery(&resolver.state, question.c_str(), ns_c_in, type, answer.data(),
                              static_cast<int>(answer.size()));
    if (length < 0) return fail("no answer for " + question + ": " + ::hstrerror(resolver.state.res_h_errno));
    // The resolver may report the full length of a reply larger than the buffer, so the length is
    // held to what was stored.
    answer.resize(static_cast<std::size_t>(std::min<int>(length, static_cast<int>(answer.size()))));
    return answer;
}

// The records of `type` in the answer section, each as its raw data.
std::vector<std::vector<unsigned char>> records_of(const Answer& answer, ns_type type) {
    std::vector<std::vector<unsigned char>> found;
    ns_msg message{};
    if (::ns_initparse(answer.data(), static_cast<int>(answer.size()), &message) != 0) return found;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record{};
        // A record that cannot be parsed ends the walk, and those found before it are kept.
        if (::ns_parserr(&message, ns_s_an, i, &record) != 0) break;
        // The answer section can also hold the aliases that led to the name, which are passed
        // over.
        if (ns_rr_type(record) != type) continue;
        // Copied, because the record points into the message buffer.
        found.emplace_back(ns_rr_rdata(record), ns_rr_rdata(record) + ns_rr_rdlen(record));
    }
    return found;
}

// The server's IPv4 address: the text itself, or the first A record the system's resolver gives for it.
Result<in_addr> server_address(std::string_view server, const DnsLimits& limits) {
    in_addr address{};
    std::string text(server);
    // An address in dotted form needs no query.
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1) return address;
    ResolverState system(limits);
    if (!system.ready) return fail("resolver cannot start");
    auto answer = query(system, server, ns_t_a);
    if (!answer) return fail(answer.error());
    for (const auto& data : records_of(*answer, ns_t_a)) {
        if (data.size() != 4) continue;
        // Record data and in_addr are both in network byte order, so the bytes go over unchanged.
        std::memcpy(&address, data.data(), 4);
        return address;
    }
    return fail("no IPv4 address for " + text);
}

}  // namespace

Result<std::vector<std::string>> query_txt(std::string_view name, std::string_view server, DnsLimits limits) {
    auto address = server_address(server, limits);
    if (!address) return fail(address.error());
    ResolverState resolver(limits);
    if (!resolver.ready) return fail("resolver cannot start");
    // Replaces the configured servers with just this one; the port must be in network byte order.
    resolver.state.nscount = 1;
    resolver.state.nsaddr_list[0].sin_family = AF_INET;
    resolver.state.nsaddr_list[0].sin_port = htons(NS_DEFAULTPORT);
    resolver.state.nsaddr_list[0].sin_addr = *address;
    auto answer = query(resolver, name, ns_t_txt);
    if (!answer) return fail(answer.error());
    std::vector<std::string> texts;
    for (const auto& data : records_of(*answer, ns_t_txt)) {
        // A TXT record is a run of <length><bytes> character-strings; the first one is the value.
        if (data.empty() || data[0] + 1u > data.size()) continue;
        texts.emplace_back(reinterpret_cast<const char*>(data.data() + 1), data[0]);
    }
    return texts;
}

}  // namespace pathlyra::platform
