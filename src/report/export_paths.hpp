#pragma once
// Where an export goes: the cleaned file-name prefix, the generated name, the user's download folder and
// the resolution of a path the interface gave.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace pathlyra::report {

inline constexpr std::string_view kDownloadsFolderName = "Downloads";
inline constexpr std::string_view kLastResortFolder = ".";
inline constexpr std::string_view kCreateParentFailed = "failed to create parent directory: ";
inline constexpr std::string_view kCreateExportFolderFailed = "failed to create export directory: ";
// The HTML and PDF exports' folder of a path taken as given.
inline constexpr std::string_view kCreateFolderFailed = "failed to create directory: ";
// A path that cannot name the file to write, refused before anything is written or run.
inline constexpr std::string_view kExportPathEmpty = "导出失败：保存路径为空，请选择要保存的文件";
inline constexpr std::string_view kExportPathHasNul =
    "导出失败：保存路径含有空字符（NUL），请重新选择保存位置";
inline constexpr std::string_view kExportPathIsFolder = "导出失败：保存路径是文件夹，请在其中填写文件名";

// An environment variable's value, or nothing when it is unset. Tests hand a table of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup process_environment();

// What the exports that choose their own file read from the outside world.
struct ExportContext {
    EnvironmentLookup environment = process_environment();
    const Clock* clock = &system_clock();
};

// Keeps "-", ASCII digits and letters; every other character (one UTF-8 sequence, or one stray byte) becomes
// one "_"; then the "_" at both ends go. May answer an empty text.
std::string sanitize_file_prefix(std::string_view prefix);

// prefix "_" seconds "." extension.
std::string generated_file_name(std::string_view prefix, std::int64_t unix_seconds,
                                std::string_view extension);
// The same name with "_" and the number before its extension, for when the generated name is taken.
std::filesystem::path numbered_file_name(const std::filesystem::path& path, unsigned number);

// The user's download folder: XDG_DOWNLOAD_DIR of ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs, else
// $HOME/Downloads, else the working folder, else ".".
std::filesystem::path default_export_folder(const EnvironmentLookup& environment);

// The path with ".extension" added when its last component has none (an extension of any kind stays); a
// path without a file name ("", ".", "..") stays as it is.
std::filesystem::path with_default_extension(std::filesystem::path path, std::string_view extension);

struct ExportTarget {
    std::filesystem::path path;
    // The name was generated here: an earlier export of that name is kept and the new one numbered.
    bool generated = false;
};

// A trimmed, non-empty `save_path` names the file (or, when it is a folder, where a generated name goes);
// otherwise the default folder receives a generated name. The folder is created. A NUL byte is refused.
Result<ExportTarget> resolve_export_path(std::string_view prefix, std::string_view extension,
                                         const std::optional<std::string>& save_path,
                                         const ExportContext& context);

// A path given for one file exactly as received (the HTML and PDF exports): refused when empty, when it
// holds a NUL byte (the system would cut the name there), or when it names a folder (an existing one, "."
// or "..", or a name ending in "/").
Status check_file_path(std::string_view save_path);

// The absolute path as the interface receives it: UTF-8, undecodable bytes replaced by U+FFFD.
std::string answer_path(const std::filesystem::path& path);

}  // namespace pathlyra::report
