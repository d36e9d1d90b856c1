/*
 * Reads how processes hang together, by parent, session and start time, and kills a process
 * through a handle. The handle is a pidfd, which stays tied to one process, so a signal sent
 * through it cannot reach a later process that was given the same ID.
 */
#include "platform/process_tree.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

// proc/<pid>/stat, its fields counted from the last ")" since the name may hold blanks and parentheses.
std::optional<ProcessLink> parse_link(std::uint32_t pid, std::string_view text) {
    auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    auto rest = linux_files::fields_of(text.substr(close + 1));
    // rest[0] is field 3 (state): ppid is field 4, session 6, flags 9, starttime 22.
    if (rest.size() < 20) return std::nullopt;
    // Field 22, at index 19, is the last one used and the reason for the size check above.
    auto number = [&](std::size_t field) { return linux_files::parse_unsigned(rest[field - 3]).value_or(0); };
    ProcessLink link;
    link.pid = pid;
    link.parent = static_cast<std::uint32_t>(number(4));
    link.session = static_cast<std::uint32_t>(number(6));
    link.start_ticks = number(22);
    // Process 2 is kthreadd, the parent of the kernel's threads, so it and its children count even
    // without the flag.
    link.kernel_thread = (number(9) & kKernelThreadFlag) != 0 || pid == 2 || link.parent == 2;
    return link;
}

}  // namespace

std::optional<ProcessLink> read_process_link(const std::filesystem::path& root, std::uint32_t pid) {
    auto text = linux_files::read_file(root / "proc" / std::to_string(pid) / "stat");
    if (!text) return std::nullopt;
    return parse_link(pid, *text);
}

std::vector<ProcessLink> read_process_links(const std::filesystem::path& root) {
    std::vector<ProcessLink> links;
    // A process that ends before its stat is read is left out.
    for (std::uint32_t pid : linux_files::process_ids(root / "proc"))
        if (auto link = read_process_link(root, pid)) links.push_back(*link);
    return links;
}

// The ID may have passed to another process before this call; the target is fixed from here on.
// The error is the errno value.
std::expected<ProcessHandle, int> ProcessHandle::open(std::uint32_t pid) {
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) return std::unexpected(errno);
    return ProcessHandle(static_cast<int>(fd));
}

// Returns 0 once the signal is sent, which does not mean the process is already gone, else the
// errno value.
int ProcessHandle::kill() const {
    if (::syscall(SYS_pidfd_send_signal, fd_.fd, SIGKILL, nullptr, 0) == 0) return 0;
    return errno;
}

}  // namespace pathlyra::platform
