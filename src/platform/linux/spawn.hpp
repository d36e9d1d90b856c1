#pragma once
// Starting a helper program the one way the platform layer does it, for run_child and for the helpers
// whose output is read as a stream (the capture helper).
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "core/result.hpp"
#include "platform/child_process.hpp"
#include "platform/descriptor.hpp"

namespace pathlyra::platform {

struct SpawnedChild {
    pid_t pid = -1;
    OwnedFd output;  // the child's standard output
    OwnedFd errors;  // the child's standard error
};

// Starts `command` (its program looked up in PATH, its environment added to ours) in a process group of
// its own, with standard input from /dev/null, both outputs on pipes, every signal at its default action
// and none blocked. Only `program`, `arguments` and `environment` of the command are used. A failure's
// text is the reason alone.
Result<SpawnedChild> spawn_child(const ChildCommand& command);

// Waits for the child up to `limit`, then kills its group and waits; the exit code, or none after a
// signal.
std::optional<int> reap_child(pid_t pid, std::chrono::milliseconds limit);

}  // namespace pathlyra::platform
