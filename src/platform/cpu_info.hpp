#pragma once
// What each logical processor says it is.
#include <filesystem>
#include <string>
#include <vector>

namespace pathlyra::platform {

// The brand text of each logical processor (proc/cpuinfo under `root`), in processor order; an empty text
// for a processor that reports none. Empty when the file cannot be read.
std::vector<std::string> read_processor_brands(const std::filesystem::path& root);

}  // namespace pathlyra::platform
