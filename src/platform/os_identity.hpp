#pragma once
// Name and version of the operating system.
#include <filesystem>
#include <optional>
#include <string>

namespace pathlyra::platform {

struct OsIdentity {
    std::optional<std::string> name;     // "Debian GNU/Linux"
    std::optional<std::string> version;  // "12 (6.1.0-18-amd64)": release, then the kernel in parentheses
};

// NAME and VERSION_ID of etc/os-release (else usr/lib/os-release) and the kernel release of
// proc/sys/kernel/osrelease, all under `root`; what cannot be read is absent.
OsIdentity read_os_identity(const std::filesystem::path& root);

}  // namespace pathlyra::platform
