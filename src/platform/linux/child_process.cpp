/*
 * Starts programs in process groups of their own and collects their output and exit. spawn_child
 * makes the pipes, signal settings and environment and hands back the process id with the read
 * ends. run_child builds on it: it polls both pipes until they close and the child has exited,
 * stops early on the deadline, a read error or the output callback, and reaps the child last.
 * reap_child instead waits on a process id alone. The child's process id is also its group id, so
 * a signal to the negated id reaches its descendants in that group, and it must be sent before the
 * child is reaped.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/clock.hpp"
#include "platform/linux/spawn.hpp"

extern char** environ;

namespace pathlyra::platform {

namespace {

// The read end comes first and the write end second. Both are close-on-exec, so a program started
// meanwhile by another thread does not inherit them and hold a pipe open past its child's end.
Result<std::pair<OwnedFd, OwnedFd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    return std::pair{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// Merges through a map, so each key appears once and a value from the command replaces the
// inherited one. The split is at the first '=': "A=b=c" becomes key "A" with value "b=c".
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        merged[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
    for (const auto& [key, value] : command.environment) merged[key] = value;
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (const auto& [key, value] : merged) out.push_back(key + "=" + value);
    return out;
}

// The null-terminated array that exec expects. The pointers lead into the strings themselves, so
// `texts` must stay alive and unchanged for as long as the result is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Reaps the child and returns its raw wait status, for the WIFEXITED family of macros. A signal
// that interrupts the wait only restarts it.
int wait_child(pid_t pid, int options) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return -1;
    return status;
}

// Whether the child has exited, leaving it unreaped: while it is a zombie its process ID, and so its
// group's, cannot be given to another process.
bool child_exited(pid_t pid) {
    // Zeroed because waitid also returns 0 when the child is still running; si_pid then stays 0
    // and tells the two cases apart.
    siginfo_t info{};
    int done;
    do {
        done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (done < 0 && errno == EINTR);
    return done == 0 && info.si_pid == pid;
}

}  // namespace

Result<SpawnedChild> spawn_child(const ChildCommand& command) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());

    // File actions run in the child before the program starts. Standard input reads as empty, and
    // dup2 makes copies without close-on-exec, so just these two pipe ends survive into the
    // program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe->second.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe->second.fd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's own process id; the kills of -pid here and
    // in reap_child depend on it.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Ignored signals and the blocked mask would otherwise pass through exec, and a program that
    // inherits them may not react to a termination signal or a broken pipe.
    sigset_t default_signals;
    sigfillset(&default_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.arguments.size() + 1);
    argv_texts.push_back(command.program);
    argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(argv_texts);
    auto env_texts = child_environment(command);
    auto envp = pointers(env_texts);

    SpawnedChild child;
    // Looks the program up in PATH when its name has no slash. The error number is the return
    // value, not errno.
    int spawned =
        ::posix_spawnp(&child.pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail(std::strerror(spawned));
    // Only the read ends leave this function. The parent's write ends close as the pairs go out of
    // scope; if one stayed open here, reading would never come to an end of file.
    child.output = std::move(out_pipe->first);
    child.errors = std::move(err_pipe->first);
    return child;
}

// Polls for the exit and kills the whole group once `limit` has passed, so the child must lead its
// own group as one from spawn_child does. With a limit of zero the child is still checked once
// first. Gives none for a child ended by a signal or one that cannot be waited for.
std::optional<int> reap_child(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            status = wait_child(pid, 0);
            break;
        }
        ::usleep(5000);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

Result<ChildOutcome> run_child(const ChildCommand& command) {
    auto spawned = spawn_child(command);
    if (!spawned) return fail("cannot start " + command.program + ": " + spawned.error());
    const pid_t pid = spawned->pid;
    if (command.on_started) command.on_started(pid);

    ChildOutcome outcome;
    // The deadline is tested at the top of each turn, before any read, so a child that prints
    // without pause is stopped as well.
    auto deadline = saturating_deadline(std::chrono::steady_clock::now(), command.time_limit);
    std::array<pollfd, 2> watched{pollfd{spawned->output.fd, POLLIN, 0},
                                  pollfd{spawned->errors.fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&outcome.standard_output, &outcome.standard_error};
    int open_pipes = 2;
    bool exited = false;
    char buffer[4096];
    bool stopped = false;  // the output's reader asked for no more
    while (open_pipes > 0 || !exited) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            outcome.timed_out = true;
            break;
        }
        if (open_pipes == 0) {
            // Pipes closed but the child lives on: poll its exit a few times a second.
            if (child_exited(pid)) {
                exited = true;
                break;
            }
            ::usleep(5000);
            continue;
        }
        // The milliseconds are rounded down, so one is added: with 0.4 ms left poll waits 1 ms
        // instead of returning at once in a busy loop. The cap of 1000 keeps the exit check below
        // running at least about once a second on silent pipes.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int ready =
            ::poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(left + 1, 1000)));
        if (ready < 0 && errno != EINTR) {
            outcome.read_error = std::string("poll: ") + std::strerror(errno);
            break;
        }
        for (std::size_t i = 0; i < watched.size() && !stopped; ++i) {
            // A closed write end may show as POLLHUP without POLLIN, so that too leads to a read,
            // which then returns 0.
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                auto bytes = std::string_view(buffer, static_cast<std::size_t>(got));
                if (i == 0 && command.on_output) {
                    stopped = !command.on_output(bytes);
                } else if (i == 1) {
                    // Error text past the limit is still read but dropped, so the child does not
                    // block on a full pipe. With a limit of 10 and 8 bytes held, room is 2 and the
                    // rest of the chunk is lost.
                    std::size_t room = command.error_limit - std::min(command.error_limit, sinks[i]->size());
                    sinks[i]->append(bytes.substr(0, room));
                } else {
                    sinks[i]->append(bytes);
                }
            } else if (got == 0) {
                // poll skips negative descriptors, which retires this slot; the descriptor itself
                // is still owned and closed by `spawned`.
                watched[i].fd = -1;
                --open_pipes;
            } else if (errno != EINTR && errno != EAGAIN) {
                outcome.read_error = std::strerror(errno);
                stopped = true;
            }
        }
        if (stopped) break;
        // The exit alone does not end the loop: a grandchild may still hold a pipe open, and its
        // output is read until it closes or the deadline comes.
        if (!exited) exited = child_exited(pid);
    }
    if (command.on_ended) command.on_ended();
    if (!exited || outcome.timed_out || stopped || outcome.read_error) {
        // Late, stuck or no longer read: the whole group goes, so no grandchild outlives the run.
        ::kill(-pid, SIGKILL);
    }
    // Reaped only now, after on_ended, so that the group was never a stranger's while a run had it on record.
    int status = wait_child(pid, 0);
    // A child ended by a signal has no exit code, so the field keeps its initial value.
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

// Signal 0 tests for the group without disturbing it; EPERM means it exists but belongs to someone
// else. Zero is turned down because kill would take it as the caller's own group.
bool process_group_exists(int process_group) noexcept {
    return process_group > 0 && (::kill(-process_group, 0) == 0 || errno == EPERM);
}

}  // namespace pathlyra::platform
