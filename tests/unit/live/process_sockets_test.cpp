// Process names, socket tables and what preset discovery makes of them, read from fixture trees of /proc.
#include <gtest/gtest.h>

#include "live/preset_commands.hpp"
#include "live/preset_discovery.hpp"
#include "platform/process_list.hpp"
#include "platform/socket_table.hpp"
#include "support/fixture_tree.hpp"

namespace pathlyra {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(ProcessNames, WindowsProgramsThenExecutableThenKernelName) {
    // The cases go down the order of preference. A Windows program in the first argument beats the
    // loader that runs it, with either kind of slash and its case kept. Otherwise the executable's
    // file name is used, without the " (deleted)" that Linux appends once the file is unlinked.
    // The kernel's name comes last and is used whole, slash included.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> executable;
        const char* expected;
    } cases[] = {
        {{"C:\\Program Files\\Douyin\\DouyinLiveCompanion.exe", "--x"},
         "/usr/bin/wine64-preloader",
         "DouyinLiveCompanion.exe"},
        {{"Z:/opt/tools/LiveHime.EXE"}, "/usr/bin/wine", "LiveHime.EXE"},
        {{"/usr/bin/obs"}, "/usr/bin/obs-studio-long-name", "obs-studio-long-name"},
        {{}, "/opt/x/streamer (deleted)", "streamer"},
        {{}, std::nullopt, "kworker/0:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::process_display_name(c.arguments, c.executable, "kworker/0:1"), c.expected);
}

// A tree with one matching process (pid 42) holding three sockets and one other process (pid 7).
void write_fixture(const fs::path& root) {
    // The command lines are built with explicit lengths because their arguments end in NUL bytes,
    // at which a plain literal would stop: 24 characters and a NUL, then 6 and a NUL, make 32. In
    // the tables, IPv4 addresses are hex in little-endian byte order while ports read as plain
    // hex.
    test_support::write_tree(
        root,
        {{"proc/42/comm", "wine64-preload\n"},
         {"proc/42/cmdline", std::string("C:\\Apps\\webcast_mate.exe\0--live\0", 32)},
         {"proc/7/comm", "bash\n"},
         {"proc/7/cmdline", std::string("/bin/bash\0", 10)},
         {"proc/net/tcp",
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   0: 0100000A:9C40 0500710C:078F 01 00000000:00000000 00:00000000 00000000     0        0 1001\n"
          "   1: 0100007F:9C41 0100007F:0050 01 00000000:00000000 00:00000000 00000000     0        0 1002\n"
          "   2: 0100000A:9C42 0600710C:01BB 06 00000000:00000000 00:00000000 00000000     0        0 1003\n"},
         {"proc/net/udp",
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   0: 00000000:0BB8 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 1004\n"
          "   1: 00000000:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 2000\n"},
         {"proc/net/tcp6",
          "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   0: 0000000000000000FFFF00000100000A:9C43 0000000000000000FFFF00000700710C:078F 01 00000000:00000000 00:00000000 00000000     0        0 1005\n"}});
    fs::create_directories(root / "proc/42/fd");
    fs::create_directories(root / "proc/7/fd");
    // Pid 42 gets descriptors 11 to 15, one for each inode. The links dangle, as only their text
    // "socket:[inode]" ties a process to a table row.
    for (int inode : {1001, 1002, 1003, 1004, 1005})
        fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                           root / "proc/42/fd" / std::to_string(inode - 990));
    fs::create_symlink("socket:[2000]", root / "proc/7/fd/3");
    // A descriptor that is not a socket, which the reader has to pass over.
    fs::create_symlink("/dev/null", root / "proc/7/fd/0");
}

TEST(SocketTables, StatesOwnersAndMappedAddresses) {
    TempDir dir;
    write_fixture(dir.path());
    auto table = platform::read_socket_tables(dir.path());
    ASSERT_TRUE(table) << table.error();
    // Three TCP rows, two UDP and one TCP over IPv6, in that order; the indexes below rely on it.
    ASSERT_EQ(table->size(), 6u);
    const auto& first = (*table)[0];
    EXPECT_EQ(first.local.text(), "10.0.0.1");
    EXPECT_EQ(first.local_port, 40000);
    EXPECT_EQ(first.remote.text(), "12.113.0.5");
    EXPECT_EQ(first.remote_port, 1935);
    EXPECT_EQ(first.state, platform::TcpState::established);
    EXPECT_EQ(first.owners, std::vector<std::uint32_t>{42});
    EXPECT_EQ((*table)[2].state, platform::TcpState::time_wait);  // Linux 6
    // The UDP socket on port 53 has inode 2000, which only pid 7 holds.
    EXPECT_EQ((*table)[4].owners, std::vector<std::uint32_t>{7});
    const auto& mapped = (*table)[5];  // an IPv4-mapped IPv6 peer reads as IPv4
    EXPECT_FALSE(mapped.remote.is_v6());
    EXPECT_EQ(mapped.remote.text(), "12.113.0.7");
    // A root without tables is an error, not an empty table.
    EXPECT_FALSE(platform::read_socket_tables(dir.path() / "missing"));
}

TEST(SocketTables, LinuxStatesInTheOriginalNumbering) {
    using platform::TcpState;
    // Linux numbers these states from 1, ESTABLISHED, to 11, CLOSING. A number without a mapping,
    // such as 13, becomes `unknown` rather than an error.
    const std::pair<unsigned, TcpState> cases[] = {
        {1, TcpState::established}, {2, TcpState::syn_sent},   {3, TcpState::syn_received},
        {4, TcpState::fin_wait1},   {5, TcpState::fin_wait2},  {6, TcpState::time_wait},
        {7, TcpState::closed},      {8, TcpState::close_wait}, {9, TcpState::last_ack},
        {10, TcpState::listen},     {11, TcpState::closing},   {13, TcpState::unknown}};
    for (auto [linux_state, expected] : cases)
        EXPECT_EQ(platform::tcp_state_from_linux(linux_state), expected);
}

TEST(PresetDiscovery, FindsRoutableRemotesAndPortsOfMatchedProcesses) {
    TempDir dir;
    write_fixture(dir.path());
    // The case is ignored and a part of the name is enough: this matches "webcast_mate.exe".
    auto found = live::discover_preset_endpoints(dir.path(), {"WEBCAST_MATE"});
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->ips.size(), 2u);  // loopback and time-wait left out
    EXPECT_EQ(found->ips[0].text(), "12.113.0.5");
    EXPECT_EQ(found->ips[1].text(), "12.113.0.7");
    // 0BB8 is 3000. Port 53 is in the same table but belongs to the process that did not match.
    EXPECT_EQ(found->udp_ports, std::vector<std::uint16_t>{3000});
    EXPECT_EQ(found->ip_process.at(found->ips[0]), "webcast_mate.exe");
    auto none = live::discover_preset_endpoints(dir.path(), {""});
    EXPECT_TRUE(none && none->ips.empty());
}

TEST(PresetDiscovery, RoutableRule) {
    // Routable here is wider than public: private, shared and unique local ranges pass, since a
    // relay may stand in the local network. The mapped loopback passes because the rule takes the
    // address as parsed; the socket reader has already turned mapped peers into IPv4.
    for (const char* text :
         {"10.1.2.3", "192.168.0.9", "100.64.0.1", "fd00::1", "::ffff:127.0.0.1", "8.8.8.8"})
        EXPECT_TRUE(live::is_routable_remote(*IpAddress::parse(text))) << text;
    // Loopback, unspecified, link-local and multicast addresses are refused in both families, and
    // so is the IPv4 broadcast address.
    for (const char* text : {"127.0.0.1", "0.0.0.0", "169.254.1.1", "224.0.0.1", "255.255.255.255",
                             "::", "::1", "fe80::1", "ff02::1"})
        EXPECT_FALSE(live::is_routable_remote(*IpAddress::parse(text))) << text;
}

TEST(EndpointDiagnostics, ReportsOwnedSockets) {
    TempDir dir;
    write_fixture(dir.path());
    auto report = live::scan_process_endpoints(dir.path(), {"webcast_mate"});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->matchedProcesses.size(), 1u);
    EXPECT_EQ(report->totalSocketsScanned, 6u);
    EXPECT_EQ(report->socketsWithPid, 6u);
    // All six sockets have an owner, but the one on UDP port 53 belongs to pid 7.
    EXPECT_EQ(report->socketsOwnedByMatched, 5u);
    const auto& breakdown = report->ownedBreakdown;
    EXPECT_EQ(breakdown.tcpByState,
              (std::map<std::string, std::uint64_t>{{"ESTABLISHED", 3}, {"TIMEWAIT", 1}}));
    EXPECT_EQ(breakdown.tcpEstablishedNonRoutable, 1u);
    // The established loopback connection is counted and shown as a sample instead of vanishing;
    // 0050 is port 80.
    EXPECT_EQ(breakdown.sampleNonRoutableRemotes, std::vector<std::string>{"127.0.0.1:80"});
    EXPECT_EQ(breakdown.sampleUdpLocalPorts, std::vector<std::uint16_t>{3000});
    // Three established connections less the loopback one.
    ASSERT_EQ(report->endpoints.size(), 2u);
    EXPECT_EQ(report->endpoints[0].processName, "webcast_mate.exe");
    EXPECT_EQ(report->endpoints[0].state, "ESTABLISHED");
    // With no names nothing is matched, yet the tables are still read, so the totals stay
    // meaningful.
    auto empty = live::scan_process_endpoints(dir.path(), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->socketsOwnedByMatched, 0u);
    EXPECT_EQ(empty->totalSocketsScanned, 6u);
}

}  // namespace
}  // namespace pathlyra
