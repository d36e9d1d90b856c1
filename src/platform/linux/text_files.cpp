/*
 * Reads small text files whole and cuts their text into lines, fields, numbers and process IDs. A
 * caller usually passes the string from read_file to lines_of, then single lines to fields_of or
 * parse_unsigned. Lines and fields are views into the caller's text, not copies, so that text must
 * outlive them and stay unchanged.
 */
#include "platform/linux/text_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/descriptor.hpp"

namespace pathlyra::platform::linux_files {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        // A failed read drops what was gathered, so a caller never takes part of a file for the
        // whole.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a line break `end` is npos and substr takes the rest. "a\n\nb\n" gives "a", ""
        // and "b": inner empty lines stay, and a final line break adds none.
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        // Blanks at the end of the line leave pos equal to start, so no empty field is added.
        if (pos > start) fields.push_back(line.substr(start, pos - start));
    }
    return fields;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12a" would yield 12; requiring `end` at the end
    // of the text rejects it.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::uint32_t> process_ids(const std::filesystem::path& proc) {
    std::vector<std::uint32_t> pids;
    if (DIR* folder = ::opendir(proc.c_str())) {
        while (dirent* entry = ::readdir(folder)) {
            auto pid = parse_unsigned(entry->d_name);
            // Names such as "self" fail to parse, which leaves the numbered folders.
            if (pid && *pid > 0 && *pid <= UINT32_MAX) pids.push_back(static_cast<std::uint32_t>(*pid));
        }
        ::closedir(folder);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string executable_base_name(std::string_view link_text) {
    constexpr std::string_view kDeleted = " (deleted)";
    // The suffix goes first: "/opt/a/tool (deleted)" becomes "/opt/a/tool", then "tool".
    if (link_text.ends_with(kDeleted)) link_text.remove_suffix(kDeleted.size());
    auto slash = link_text.rfind('/');
    return std::string(slash == std::string_view::npos ? link_text : link_text.substr(slash + 1));
}

}  // namespace pathlyra::platform::linux_files
