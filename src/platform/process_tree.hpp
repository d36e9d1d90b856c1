#pragma once
// How the running processes hang together (parent, session, kernel thread) and a handle that ends one
// process without the risk of hitting a reused process ID.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "platform/descriptor.hpp"

namespace pathlyra::platform {

struct ProcessLink {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::uint32_t session = 0;
    std::uint64_t start_ticks = 0;  // after boot: with the ID, tells one process from a later one
    bool kernel_thread = false;
};

// Every process under proc/ of `root`, in ascending ID; a process that ends meanwhile is left out.
std::vector<ProcessLink> read_process_links(const std::filesystem::path& root);
std::optional<ProcessLink> read_process_link(const std::filesystem::path& root, std::uint32_t pid);

// A process held by a pidfd: once open, a signal reaches that process or none, never a newcomer that
// took its ID.
class ProcessHandle {
  public:
    // The errno of the failure (ESRCH: no such process).
    static std::expected<ProcessHandle, int> open(std::uint32_t pid);
    ProcessHandle(ProcessHandle&& other) noexcept = default;
    ProcessHandle& operator=(ProcessHandle&&) = delete;
    // SIGKILL; 0, or the errno of the failure.
    int kill() const;

  private:
    explicit ProcessHandle(int fd) : fd_(fd) {}
    OwnedFd fd_;
};

}  // namespace pathlyra::platform
