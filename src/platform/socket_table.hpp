#pragma once
// The system's TCP and UDP socket tables (IPv4 and IPv6) with the processes that own each socket.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/net/ip_address.hpp"
#include "core/result.hpp"

namespace pathlyra::platform {

enum class SocketProtocol { tcp, udp };

// TCP states in the numbering of the original platform's tables (1 Closed … 12 DeleteTcb); 0 for a state
// that has no counterpart.
enum class TcpState : std::uint8_t {
    unknown = 0,
    closed = 1,
    listen = 2,
    syn_sent = 3,
    syn_received = 4,
    established = 5,
    fin_wait1 = 6,
    fin_wait2 = 7,
    close_wait = 8,
    closing = 9,
    last_ack = 10,
    time_wait = 11,
    delete_tcb = 12,
};

// The state numbers of the Linux kernel's tables (include/net/tcp_states.h) in that numbering.
TcpState tcp_state_from_linux(unsigned linux_state);

struct SocketEntry {
    SocketProtocol protocol = SocketProtocol::tcp;
    bool ipv6 = false;  // the table it came from
    IpAddress local;    // IPv4-mapped IPv6 addresses are given as IPv4
    std::uint16_t local_port = 0;
    IpAddress remote;  // TCP only
    std::uint16_t remote_port = 0;
    TcpState state = TcpState::unknown;  // TCP only
    // The processes holding the socket open. Empty when no process of the ones this user may inspect
    // holds it (another user's processes stay hidden without privilege).
    std::vector<std::uint32_t> owners;
};

// proc/net/{tcp,udp,tcp6,udp6} of `root` in that order, joined with the socket inodes under proc/<pid>/fd.
// A missing IPv6 table counts as empty; a missing IPv4 table is a failure.
Result<std::vector<SocketEntry>> read_socket_tables(const std::filesystem::path& root);

}  // namespace pathlyra::platform
