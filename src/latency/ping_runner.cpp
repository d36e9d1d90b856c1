/*
 * Measures round trips by starting the ping tool as a child process and reading its output.
 * Detection and single requests both go through run_ping, which builds the command, waits for the
 * child and parses the text. Detection finds a family once, and the single requests then use it to
 * choose which family to try first and whether a second try is worthwhile.
 */
#include "latency/ping_runner.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/clock.hpp"
#include "core/text/decode.hpp"
#include "core/text/white_space.hpp"
#include "latency/host_utils.hpp"
#include "latency/ping_output.hpp"

namespace pathlyra::latency {

namespace {

// (seconds + 2) s, saturated instead of overflowing.
std::chrono::milliseconds limit_for(std::uint64_t seconds) {
    // The two extra seconds let the tool's own wait run out first, so the limit ends only a tool
    // that hangs: a timeout of 5 s gives a 5 s wait and a 7 s limit.
    return saturating_sum(saturating_seconds(seconds), std::chrono::seconds(2));
}

// iputils takes its wait in seconds; fractions are accepted.
std::string wait_argument(std::uint64_t wait_ms) {
    char text[32];
    // The padding to three digits matters: 1005 ms must become "1.005", not "1.5".
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(wait_ms / 1000),
                  static_cast<unsigned long long>(wait_ms % 1000));
    return text;
}

}  // namespace

bool is_pingable_host(std::string_view host) {
    return !host.empty() && host.front() != '-';
}

platform::ChildCommand build_ping_command(const PingTool& tool, std::string_view host,
                                          std::uint64_t timeout_secs, bool ipv6,
                                          std::chrono::milliseconds time_limit) {
    // The count is in milliseconds: a timeout of 0 gives 200 and one of 90 s gives 60000.
    std::uint64_t wait_ms = std::clamp<std::int64_t>(saturating_seconds(timeout_secs).count(), 200, 60000);
    platform::ChildCommand command;
    command.program = tool.program;
    if (ipv6) command.arguments.push_back("-6");
    for (const char* argument : {"-n", "-c", "1", "-W"}) command.arguments.emplace_back(argument);
    command.arguments.push_back(wait_argument(wait_ms));
    command.arguments.push_back("--");
    command.arguments.push_back(ping_operand(host));
    // The C locale fixes the language and the decimal point of the output that the parser reads.
    command.environment = {{"LC_ALL", "C"}};
    command.time_limit = time_limit;
    if (const RunSlot::Run* run = tool.run) {
        // The callbacks keep the bare pointer, so the run must outlive the child. Clearing the
        // group at the end keeps a later stop from signalling a process group that is no longer
        // this ping.
        command.on_started = [run](int group) { run->set_child_group(group); };
        command.on_ended = [run] { run->clear_child_group(); };
    }
    return command;
}

std::optional<double> run_ping(const PingTool& tool, std::string_view host, std::uint64_t timeout_secs,
                               bool ipv6, std::chrono::milliseconds time_limit) {
    if (!is_pingable_host(host)) return std::nullopt;
    auto outcome = platform::run_child(build_ping_command(tool, host, timeout_secs, ipv6, time_limit));
    // Text printed before a timeout is dropped too. Otherwise the parsed text alone decides,
    // whatever the tool's exit status.
    if (!outcome || outcome->timed_out) return std::nullopt;
    return parse_ping_rtt(text::decode_console_text(outcome->standard_output));
}

PingFamily detect_ping_family(const PingTool& tool, std::string_view host, std::uint64_t timeout_secs) {
    host = text::trim(host);
    if (!is_pingable_host(host)) return PingFamily::Undetermined;
    if (is_ipv6_literal(host)) return PingFamily::V6;
    // Detection stays short even with a long timeout: at most 3 s per probe, so two probes have
    // limits of 5 s each.
    std::uint64_t t = std::clamp<std::uint64_t>(timeout_secs, 1, 3);
    // IPv4 is tried first, so a host that answers both ways counts as V4.
    if (run_ping(tool, host, t, false, limit_for(t))) return PingFamily::V4;
    if (run_ping(tool, host, t, true, limit_for(t))) return PingFamily::V6;
    return PingFamily::Undetermined;
}

std::optional<double> ping_host_once(const PingTool& tool, std::string_view host, std::uint64_t timeout_secs,
                                     PingFamily family) {
    host = text::trim(host);
    if (!is_pingable_host(host)) return std::nullopt;
    std::uint64_t t = std::max<std::uint64_t>(timeout_secs, 1);
    auto limit = limit_for(t);
    // An IPv6 literal has no other family to fall back on, whatever was detected.
    if (is_ipv6_literal(host)) return run_ping(tool, host, t, true, limit);
    bool first_v6 = family == PingFamily::V6;
    if (auto time = run_ping(tool, host, t, first_v6, limit)) return time;
    // Only a known V4 skips the second try. With Undetermined the order is IPv4 then IPv6, with V6
    // the reverse, so a lost request may take two full limits: 14 s for a timeout of 5 s.
    if (family == PingFamily::V4) return std::nullopt;
    return run_ping(tool, host, t, !first_v6, limit);
}

}  // namespace pathlyra::latency
