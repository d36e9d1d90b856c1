#pragma once
// What every helper program does for the window program that starts it: it holds a capability no longer
// than it takes to open what needs it, and it never outlives the reader of its output.
#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace pathlyra::tools {

inline void drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ::syscall(SYS_capset, &header, data);
}

// The exit code when the reader went away; nobody reads it, but it tells the case apart in a test.
inline constexpr int kExitReaderGone = 141;

// How often a helper looks for a reader that has gone while nothing is due to be written.
inline constexpr int kReaderCheckMs = 200;

// Whether the reader of standard output has closed the pipe (the kernel reports an error on the writing end,
// in `revents` of a poll on it) or `parent` has gone (this process was handed to another). A death signal set
// by the parent is not enough: it follows the thread that started us and is cleared when a program with
// capabilities starts.
inline bool reader_gone(short revents, pid_t parent) {
    return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || ::getppid() != parent;
}

// Ends the process at once when the reader is gone, checked every kReaderCheckMs even while nothing is due to
// be written, from a thread of its own: for a helper whose main loop may block elsewhere.
inline void end_when_reader_gone() {
    const pid_t parent = ::getppid();
    std::thread([parent] {
        for (;;) {
            pollfd out{STDOUT_FILENO, 0, 0};
            if (::poll(&out, 1, kReaderCheckMs) >= 0 && reader_gone(out.revents, parent))
                ::_exit(kExitReaderGone);
        }
    }).detach();
}

}  // namespace pathlyra::tools
