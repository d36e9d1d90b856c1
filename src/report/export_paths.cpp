/*
 * Decides where an export is written. A save path from the caller wins: an existing folder
 * receives a generated name, anything else is taken as the file itself. Without one, the user's
 * download folder is worked out from the environment and the desktop's user-dirs.dirs. Resolving a
 * path also creates the missing folders, so it changes the disk, while check_file_path only looks.
 * The environment and the clock come in from outside, which makes the result repeatable.
 */
#include "report/export_paths.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/text/decode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDownloadEntry = "XDG_DOWNLOAD_DIR=";
constexpr std::string_view kHomeVariable = "$HOME";

bool kept_in_prefix(char32_t c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A variable that is set, not empty and valid UTF-8; anything else counts as unavailable.
std::optional<std::string> usable(const EnvironmentLookup& environment, std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// A file that cannot be opened reads as empty text, so a missing user-dirs.dirs just yields no
// entry.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of one `XDG_DOWNLOAD_DIR="..."` line: the shell's double-quote escapes undone, "$HOME" at its
// start expanded. Other forms are not valid in that file and are skipped, as the folder's own tools do.
std::optional<fs::path> download_entry_value(std::string_view line, const std::string& home) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    if (!line.starts_with(kDownloadEntry)) return std::nullopt;
    line.remove_prefix(kDownloadEntry.size());
    if (auto end = line.find_last_not_of(" \t\r"); end != std::string_view::npos)
        line = line.substr(0, end + 1);
    // The size check keeps a lone quote from passing as both the opening and the closing one.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    line = line.substr(1, line.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash is dropped only before a quote, backslash, dollar or backtick: a\$b becomes
        // a$b, while a\nb keeps its backslash. One at the very end is kept too.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
            ++i;
        value += line[i];
    }
    // The name must end there or be followed by a slash: $HOME/Files expands, but $HOMEWORK does
    // not and is then refused as not absolute.
    if (value.starts_with(kHomeVariable) &&
        (value.size() == kHomeVariable.size() || value[kHomeVariable.size()] == '/')) {
        if (home.empty()) return std::nullopt;
        return fs::path(home + value.substr(kHomeVariable.size()));
    }
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    // Appending an empty part gives both paths a trailing separator, so /home/a and /home/a/
    // compare equal. Symbolic links are not followed.
    return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

EnvironmentLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        // Copied at once, because a later change of the environment may invalidate getenv's
        // pointer.
        return std::string(value);
    };
}

// Each refused character becomes one underscore, however many bytes it has, and underscores at
// both ends are cut: "网络 report 1" gives "report_1". The result is empty when nothing usable
// remains.
std::string sanitize_file_prefix(std::string_view prefix) {
    std::string out;
    for (std::size_t pos = 0; pos < prefix.size();) {
        text::Utf8Char c = text::decode_utf8_at(prefix, pos);
        // An undecodable byte counts as length 1, or the loop would never move on.
        std::size_t length = c.length == 0 ? 1 : c.length;
        out += c.length != 0 && kept_in_prefix(c.code) ? static_cast<char>(c.code) : '_';
        pos += length;
    }
    std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string generated_file_name(std::string_view prefix, std::int64_t unix_seconds,
                                std::string_view extension) {
    return std::string(prefix) + "_" + std::to_string(unix_seconds) + "." + std::string(extension);
}

// Only the last extension is split off: a.pdf with 2 gives a_2.pdf, and a.tar.gz gives a.tar_2.gz.
fs::path numbered_file_name(const fs::path& path, unsigned number) {
    fs::path numbered = path;
    numbered.replace_filename(path.stem().string() + "_" + std::to_string(number) +
                              path.extension().string());
    return numbered;
}

// Falls back in order: the configured download folder, the downloads folder under home, the
// working directory, a fixed last resort. Nothing is created here.
fs::path default_export_folder(const EnvironmentLookup& environment) {
    const auto home = usable(environment, "HOME");
    std::optional<fs::path> config;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (auto xdg = usable(environment, "XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        config = *xdg;
    else if (home)
        config = fs::path(*home) / ".config";

    if (config) {
        std::optional<fs::path> download;
        std::istringstream lines(read_whole(*config / "user-dirs.dirs"));
        // A later valid entry replaces an earlier one, as repeated shell assignments would;
        // skipped lines leave it alone.
        for (std::string line; std::getline(lines, line);)
            if (auto value = download_entry_value(line, home.value_or(""))) download = std::move(value);
        // An entry that names the home folder itself means the download folder is switched off.
        if (download && !(home && same_folder(*download, *home))) return *download;
    }
    if (home) return fs::path(*home) / kDownloadsFolderName;
    std::error_code error;
    fs::path working = fs::current_path(error);
    if (!error && !working.empty()) return working;
    return fs::path(kLastResortFolder);
}

fs::path with_default_extension(fs::path path, std::string_view extension) {
    // "reports/" names the component "reports", as a path without its trailing separator would.
    if (path.filename().empty() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return path;
    // With "pdf", report becomes report.pdf, while report.txt keeps its own extension.
    if (!path.has_extension()) path.replace_extension(std::string(extension));
    return path;
}

Result<ExportTarget> resolve_export_path(std::string_view prefix, std::string_view extension,
                                         const std::optional<std::string>& save_path,
                                         const ExportContext& context) {
    // System calls read a path only up to its first NUL, so the file would land under a shortened
    // name.
    if (save_path && save_path->find('\0') != std::string::npos) return fail(std::string(kExportPathHasNul));
    const std::string name = generated_file_name(prefix, context.clock->now_ms() / 1000, extension);
    std::error_code error;
    if (std::string_view given = save_path ? text::trim(*save_path) : std::string_view(); !given.empty()) {
        fs::path path{std::string(given)};
        // Asked before the extension is added, or an existing folder "reports" would turn into the
        // file "reports.pdf".
        if (fs::is_directory(path, error)) return ExportTarget{path / name, true};
        path = with_default_extension(std::move(path), extension);
        if (path.has_parent_path()) {
            // Sets the error anew, so what is_directory left there for a path that does not exist
            // yet is not taken for a failure.
            fs::create_directories(path.parent_path(), error);
            if (error) return fail(std::string(kCreateParentFailed) + error.message());
        }
        // False marks a name the caller chose, true a generated one.
        return ExportTarget{path, false};
    }
    fs::path folder = default_export_folder(context.environment);
    fs::create_directories(folder, error);
    if (error) return fail(std::string(kCreateExportFolderFailed) + error.message());
    return ExportTarget{folder / name, true};
}

Status check_file_path(std::string_view save_path) {
    if (save_path.empty()) return fail(std::string(kExportPathEmpty));
    if (save_path.find('\0') != std::string_view::npos) return fail(std::string(kExportPathHasNul));
    const fs::path path{std::string(save_path)};
    std::error_code error;
    // A trailing slash is refused even when no such folder exists, whereas resolve_export_path
    // would take the last part as a file name.
    if (save_path.ends_with('/') || path.filename() == "." || path.filename() == ".." ||
        fs::is_directory(path, error))
        return fail(std::string(kExportPathIsFolder));
    return {};
}

std::string answer_path(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // If no absolute form can be had, the path is told as given. File names may hold any bytes,
    // hence the lossy conversion to UTF-8.
    return text::utf8_lossy((error ? path : absolute.lexically_normal()).string());
}

}  // namespace pathlyra::report
