/*
 * Keeps a private file whole and owner-only by writing new content to a staged file in the
 * target's own folder, then giving it the target's name and syncing that folder. Replacing takes
 * over an existing name, while exclusive creation leaves it alone and answers false. Reads are
 * bounded, and their failures become texts naming the file. Neither writer calls
 * ensure_private_folder, so the folder has to be there first.
 */
#include "access/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/user_folders.hpp"

namespace pathlyra::access {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A bare name such as "a.json" has no parent path; it maps to "." so that the staged file still
// lands beside its target.
fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

fs::path default_config_folder() {
    return program_folder("XDG_CONFIG_HOME", ".config");
}

Status ensure_private_folder(const fs::path& folder) {
    if (folder.empty()) return fail("no folder for the user's private files (no home folder)");
    std::error_code error;
    // Parents get the default mode; only the last folder is made private.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    if (error) return fail("cannot create " + folder.parent_path().string() + ": " + error.message());
    // A name already taken is accepted here, and the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + folder.string() + ": " + system_error_text(errno));
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is refused by the next check.
    if (::lstat(folder.c_str(), &info) != 0)
        return fail("cannot read " + folder.string() + ": " + system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
    // The mask takes in the setuid, setgid and sticky bits: 0755 and 02700 both lead to chmod,
    // 0700 does not.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("cannot restrict " + folder.string() + ": " + system_error_text(errno));
    return {};
}

Status replace_private_file(const fs::path& path, std::string_view content, const StagedCheck& check) {
    auto staged =
        platform::StagedFile::write(folder_of(path), content, platform::StagedFile::Access::owner_only);
    // The check's own error goes back unchanged, without the "cannot write" prefix used below.
    if (staged && check) {
        if (auto checked = check(staged->path()); !checked) return checked;
    }
    Status placed = staged ? staged->replace(path) : fail(staged.error());
    if (!placed) return fail("cannot write " + path.string() + ": " + placed.error());
    platform::sync_folder(folder_of(path));
    return {};
}

Result<bool> create_private_file_exclusively(const fs::path& path, std::string_view content) {
    // Written whole before it takes the name: a half-written file would be taken for a whole one.
    auto staged =
        platform::StagedFile::write(folder_of(path), content, platform::StagedFile::Access::owner_only);
    Result<bool> placed = staged ? staged->place_new(path) : fail(staged.error());
    if (!placed) return fail("cannot create " + path.string() + ": " + placed.error());
    // False means the name was taken, so there is no new name to sync.
    if (*placed) platform::sync_folder(folder_of(path));
    return placed;
}

Result<std::optional<std::string>> read_private_file(const fs::path& path, std::size_t max_bytes) {
    auto content = platform::read_regular_file(path, max_bytes);
    // A missing file passes here as a success holding no text.
    if (content) return std::move(*content);
    return fail(read_failure_text(path, content.error()));
}

std::string read_failure_text(const fs::path& path, const platform::BoundedReadFailure& failure) {
    using Kind = platform::BoundedReadFailure::Kind;
    switch (failure.kind) {
        case Kind::not_regular:
            return path.string() + " is not a regular file";
        case Kind::too_large:
            return path.string() + " is larger than expected";
        case Kind::system:
            break;
    }
    return "cannot read " + path.string() + ": " + failure.error.message();
}

}  // namespace pathlyra::access
