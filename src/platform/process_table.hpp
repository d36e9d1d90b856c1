#pragma once
// The running processes with their processor share and resident memory, refreshed in place.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace pathlyra::platform {

struct ProcessSample {
    std::uint32_t pid = 0;
    std::string name;     // the executable's base name, else argv[0]'s, else the kernel's short name
    float cpu_usage = 0;  // percent of one processor
    std::uint64_t memory_bytes = 0;  // resident
};

class ProcessTable {
  public:
    // Reads every process under proc/ of `root`; ended processes leave the table. The processor share is
    // measured since the previous refresh, or over the process's life when it is seen for the first time.
    void refresh(const std::filesystem::path& root);
    // In ascending process ID.
    const std::vector<ProcessSample>& processes() const { return processes_; }

  private:
    struct Known {
        std::uint64_t start_ticks = 0;
        std::uint64_t cpu_ticks = 0;
        std::string name;
    };
    std::unordered_map<std::uint32_t, Known> known_;
    double last_uptime_seconds_ = 0;
    std::vector<ProcessSample> processes_;
};

}  // namespace pathlyra::platform
