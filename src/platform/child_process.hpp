#pragma once
// Running a console tool: no shell, arguments as a vector, the child in a process group of its own whose
// every member is killed when the time limit passes, pipes that no other child inherits.
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace pathlyra::platform {

struct ChildCommand {
    std::string program{};  // a path, or a name looked up in PATH
    std::vector<std::string> arguments{};
    // Added to (or replacing in) the parent's environment.
    std::vector<std::pair<std::string, std::string>> environment{};
    std::chrono::milliseconds time_limit{10000};
    // Told the child's process group once it runs, and when it is about to be reaped, so that a run that
    // is stopped meanwhile can kill the group.
    std::function<void(int process_group)> on_started{};
    std::function<void()> on_ended{};
    // When set, standard output is handed over as it arrives instead of being collected; answering false
    // stops the reading and ends the child's process group.
    std::function<bool(std::string_view bytes)> on_output{};
    // Standard error is always read to its end, so a chatty child never blocks; bytes past this are dropped.
    std::size_t error_limit = std::numeric_limits<std::size_t>::max();
};

struct ChildOutcome {
    std::string standard_output;
    std::string standard_error;
    std::optional<int> exit_code;  // absent when the child ended by a signal or was killed
    bool timed_out = false;        // the time limit passed and the process group was killed
    // Reading a pipe failed with this cause; the process group was killed.
    std::optional<std::string> read_error;
};

// Starts the command and collects both pipes until the child exits or the limit passes. Fails only when
// the child cannot be started. The child is reaped only after on_ended has run, so a process group that a
// run still has on record can never be a stranger's reused one.
Result<ChildOutcome> run_child(const ChildCommand& command);

// Some process of the group still lives (a child's own children can outlive it).
bool process_group_exists(int process_group) noexcept;

}  // namespace pathlyra::platform
