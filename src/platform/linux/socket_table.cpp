/*
 * Lists TCP and UDP sockets with their addresses, state and owning processes. The kernel's tables
 * give the sockets and the links in each process's fd folder give the owners; the socket's inode
 * number joins the two. They are read at different moments and some fd folders may be closed to
 * this user, so an entry can come without owners.
 */
#include "platform/socket_table.hpp"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

// from_chars stops quietly at the first character it cannot use, so the end is compared as well.
// Empty text and values beyond 32 bits fail too.
std::optional<std::uint32_t> hex32(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "0100007F:0035": the address as the kernel's 32-bit words in host order, then the port in hex.
std::optional<std::pair<IpAddress, std::uint16_t>> parse_endpoint(std::string_view text, bool ipv6) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto address_text = text.substr(0, colon);
    auto port = hex32(text.substr(colon + 1));
    // An IPv4 address is one word of 8 digits, an IPv6 address four words, 32 digits.
    if (!port || *port > 0xffff || address_text.size() != (ipv6 ? 32u : 8u)) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t word = 0; word < address_text.size() / 8; ++word) {
        auto value = hex32(address_text.substr(word * 8, 8));
        if (!value) return std::nullopt;
        // Copying the word as it lies in memory restores the network order: 0100007F on a
        // little-endian machine becomes the bytes 7F 00 00 01, which is 127.0.0.1.
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    IpAddress address = ipv6 ? IpAddress::v6(std::span<const std::uint8_t, 16>(bytes))
                             : IpAddress::v4(std::span<const std::uint8_t, 4>(bytes.data(), 4));
    return std::pair{address.unmapped(), static_cast<std::uint16_t>(*port)};
}

// Socket inode -> the processes holding it, from the fd links this user may read.
std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> socket_owners(
    const std::filesystem::path& proc) {
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> owners;
    DIR* folder = ::opendir(proc.c_str());
    if (!folder) return owners;
    while (auto* entry = ::readdir(folder)) {
        // Names in proc that are not numbers, such as "net", are passed over.
        auto pid = linux_files::parse_unsigned(entry->d_name);
        if (!pid || *pid > UINT32_MAX) continue;
        auto fd_dir = proc / entry->d_name / "fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds) continue;  // another user's process, or ended
        while (auto* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char link[64];
            // readlinkat writes no ending zero, so the text is built from the returned length. A
            // longer link is cut off, but "socket:[" with its number and bracket fits.
            ssize_t length = ::readlinkat(::dirfd(fds), fd->d_name, link, sizeof link - 1);
            if (length <= 0) continue;
            std::string_view text(link, static_cast<std::size_t>(length));
            constexpr std::string_view kPrefix = "socket:[";
            if (!text.starts_with(kPrefix) || !text.ends_with(']')) continue;
            // Takes off the prefix and the closing bracket: "socket:[12345]" gives 12345.
            auto inode =
                linux_files::parse_unsigned(text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1));
            if (!inode) continue;
            auto& list = owners[*inode];
            // A process's descriptors are read in one go, so if it holds the socket twice its ID
            // is the last in the list, and comparing with that one is enough.
            if (list.empty() || list.back() != *pid) list.push_back(static_cast<std::uint32_t>(*pid));
        }
        ::closedir(fds);
    }
    ::closedir(folder);
    return owners;
}

void read_table(std::string_view text, SocketProtocol protocol, bool ipv6,
                const std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>& owners,
                std::vector<SocketEntry>& out) {
    auto lines = linux_files::lines_of(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line names the columns
        auto fields = linux_files::fields_of(lines[i]);
        // The inode is the tenth field, at index 9.
        if (fields.size() < 10) continue;
        auto local = parse_endpoint(fields[1], ipv6);
        auto remote = parse_endpoint(fields[2], ipv6);
        auto state = hex32(fields[3]);
        auto inode = linux_files::parse_unsigned(fields[9]);
        // A line that does not parse is dropped without failing the table.
        if (!local || !remote || !state || !inode) continue;
        SocketEntry entry;
        entry.protocol = protocol;
        entry.ipv6 = ipv6;
        entry.local = local->first;
        entry.local_port = local->second;
        // UDP entries keep the initial remote address, port and state.
        if (protocol == SocketProtocol::tcp) {
            entry.remote = remote->first;
            entry.remote_port = remote->second;
            entry.state = tcp_state_from_linux(*state);
        }
        // Inode 0 marks a socket no process holds any more, as in TIME_WAIT, so it is never
        // matched with an owner.
        if (auto found = owners.find(*inode); found != owners.end() && *inode != 0)
            entry.owners = found->second;
        out.push_back(std::move(entry));
    }
}

}  // namespace

// The numbers are the kernel's own TCP states, printed in hex in the tables: "0A" reaches this as
// 10, listen.
TcpState tcp_state_from_linux(unsigned linux_state) {
    switch (linux_state) {
        case 1:
            return TcpState::established;
        case 2:
            return TcpState::syn_sent;
        case 3:
            return TcpState::syn_received;
        case 4:
            return TcpState::fin_wait1;
        case 5:
            return TcpState::fin_wait2;
        case 6:
            return TcpState::time_wait;
        case 7:
            return TcpState::closed;
        case 8:
            return TcpState::close_wait;
        case 9:
            return TcpState::last_ack;
        case 10:
            return TcpState::listen;
        case 11:
            return TcpState::closing;
        case 12:
            return TcpState::syn_received;  // NEW_SYN_RECV: a request socket before the full one
        default:
            return TcpState::unknown;
    }
}

Result<std::vector<SocketEntry>> read_socket_tables(const std::filesystem::path& root) {
    const auto proc = root / "proc";
    auto tcp = linux_files::read_file(proc / "net/tcp");
    auto udp = linux_files::read_file(proc / "net/udp");
    // The IPv4 tables are required, while the IPv6 ones may be missing, as on a kernel running
    // without IPv6.
    if (!tcp || !udp) return fail("cannot read " + (proc / "net").string() + "/tcp and udp");
    // The owners are gathered once and serve all four tables, since walking each process's
    // descriptors is the costly part.
    auto owners = socket_owners(proc);
    std::vector<SocketEntry> out;
    read_table(*tcp, SocketProtocol::tcp, false, owners, out);
    read_table(*udp, SocketProtocol::udp, false, owners, out);
    if (auto tcp6 = linux_files::read_file(proc / "net/tcp6"))
        read_table(*tcp6, SocketProtocol::tcp, true, owners, out);
    if (auto udp6 = linux_files::read_file(proc / "net/udp6"))
        read_table(*udp6, SocketProtocol::udp, true, owners, out);
    return out;
}

}  // namespace pathlyra::platform
