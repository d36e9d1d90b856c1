#pragma once
// Reading the small text files of /proc, /sys and /etc.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra::platform::linux_files {

// The whole file, or none when it cannot be opened or read. Files of /proc report no size, so the file is
// read to its end.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The lines of a text, without their line breaks.
std::vector<std::string_view> lines_of(std::string_view text);

// The pieces of a line between runs of blanks and tabs.
std::vector<std::string_view> fields_of(std::string_view line);

// A decimal number without sign, or none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The process IDs listed in a proc folder, in rising order.
std::vector<std::uint32_t> process_ids(const std::filesystem::path& proc);

// The base name of a process's executable link text, without the " (deleted)" of a replaced file; empty
// for none.
std::string executable_base_name(std::string_view link_text);

}  // namespace pathlyra::platform::linux_files
