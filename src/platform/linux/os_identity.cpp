/*
 * Builds the system's name and version from os-release and the running kernel's release, with all
 * paths taken below the given root. Missing files or keys are no error: the affected fields of
 * OsIdentity keep their defaults.
 */
#include "platform/os_identity.hpp"

#include <map>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

// A value of os-release: shell-style, optionally in single or double quotes, with backslash escapes.
std::string os_release_value(std::string_view raw) {
    // The length test keeps a lone quote from matching itself as both ends.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Within double quotes a backslash is dropped and the next character taken as it is; a
            // final backslash stays.
            if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

std::map<std::string, std::string, std::less<>> read_os_release(const std::filesystem::path& root) {
    std::map<std::string, std::string, std::less<>> values;
    auto text = linux_files::read_file(root / "etc/os-release");
    // The second file is read only when the first cannot be; the two are not merged.
    if (!text) text = linux_files::read_file(root / "usr/lib/os-release");
    if (!text) return values;
    for (std::string_view line : linux_files::lines_of(*text)) {
        if (line.starts_with('#')) continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The split is at the first '=', so values may contain more of them; a repeated key keeps
        // its last value.
        values[std::string(line.substr(0, equals))] = os_release_value(line.substr(equals + 1));
    }
    return values;
}

}  // namespace

OsIdentity read_os_identity(const std::filesystem::path& root) {
    OsIdentity identity;
    auto release = read_os_release(root);
    if (auto name = release.find("NAME"); name != release.end() && !name->second.empty())
        identity.name = name->second;

    std::string version;
    if (auto id = release.find("VERSION_ID"); id != release.end()) version = id->second;
    // VERSION_ID 12 with kernel 6.1 gives "12 (6.1)", and "(6.1)" without a VERSION_ID.
    if (auto kernel = linux_files::read_file(root / "proc/sys/kernel/osrelease")) {
        std::string text = kernel->substr(0, kernel->find('\n'));
        if (!text.empty()) version += (version.empty() ? "(" : " (") + text + ")";
    }
    if (!version.empty()) identity.version = std::move(version);
    return identity;
}

}  // namespace pathlyra::platform
