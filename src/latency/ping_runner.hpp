#pragma once
// One round-trip time to one host through the system's ping tool, one echo request per child process.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/run_slot.hpp"
#include "platform/child_process.hpp"

namespace pathlyra::latency {

// The address family that answered for a host.
enum class PingFamily { V4, V6, Undetermined };

// Where the ping tool is; tests point it at a scripted stand-in.
struct PingTool {
    std::string program = "ping";
    // The run whose stop kills a ping in flight; none for a ping outside a run.
    const RunSlot::Run* run = nullptr;
};

// The tool's own wait: timeout_secs in ms, kept within 200..60000. The host follows "--" so that it can
// never be read as an option.
platform::ChildCommand build_ping_command(const PingTool& tool, std::string_view host,
                                          std::uint64_t timeout_secs, bool ipv6,
                                          std::chrono::milliseconds time_limit);

// One child: the reply time, or absent for no reply, a tool that cannot start, or the time limit.
std::optional<double> run_ping(const PingTool& tool, std::string_view host, std::uint64_t timeout_secs,
                               bool ipv6, std::chrono::milliseconds time_limit);

// The family to use for a test run: V6 for an IPv6 literal, else whichever family answers first.
PingFamily detect_ping_family(const PingTool& tool, std::string_view host, std::uint64_t timeout_secs);

// One latency request: one ping, and a second one of the other family when the first gives nothing
// and the family is not known to be V4.
std::optional<double> ping_host_once(const PingTool& tool, std::string_view host, std::uint64_t timeout_secs,
                                     PingFamily family);

// A host a ping may be sent to: not empty, and not something the tool could take for an option.
bool is_pingable_host(std::string_view host);

}  // namespace pathlyra::latency
