#pragma once
// A snapshot of the running processes with what name matching needs: id, name, executable path and
// command-line arguments (each only as far as the system reveals it).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra::platform {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> executable;  // full path
    std::vector<std::string> arguments;     // argv, argv[0] first
};

// The name a process is known by. Programs written for another system run here under a compatibility
// layer whose executable is the layer's own, so a first argument naming a ".exe" gives its base name
// (split at "\" and "/"); then the executable's base name; then the kernel's 15-byte name.
std::string process_display_name(const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& executable, std::string_view kernel_name);

// Every process under proc/ of `root`, in ascending id; a process that ends meanwhile is left out.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& root);

}  // namespace pathlyra::platform
