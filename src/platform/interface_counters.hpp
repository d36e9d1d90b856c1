#pragma once
// Cumulative traffic of the network interfaces.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pathlyra::platform {

struct InterfaceCounter {
    std::string name;
    std::uint64_t received_bytes = 0;
    std::uint64_t transmitted_bytes = 0;
};

// The interfaces of the calling thread's network namespace (proc/thread-self/net/dev under `root`), in
// the kernel's order, loopback left out; empty when the file cannot be read.
std::vector<InterfaceCounter> read_interface_counters(const std::filesystem::path& root);

}  // namespace pathlyra::platform
