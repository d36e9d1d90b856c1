#pragma once
// Files that a reader never sees half written, and folders that only this user may enter.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace pathlyra::platform {

// The whole file, or the system's reason why not (missing, no permission, a loop of links, a folder).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Why a bounded read of a regular file failed; `error` is set for `system` alone.
struct BoundedReadFailure {
    enum class Kind { system, not_regular, too_large };
    Kind kind = Kind::system;
    std::error_code error;
};

enum class Links { refuse, follow };
// The content of a regular file of at most `max_bytes`; none when nothing has that name. A folder, a pipe
// or a device is refused without waiting on it or reading from it; a symbolic link only when `links`
// says so.
std::expected<std::optional<std::string>, BoundedReadFailure> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes, Links links = Links::refuse);

// Where the chain of symbolic links that begins at `path` ends: `path` itself when it is no link, else the
// last link's target, which need not exist. Fails with the system's reason (a loop of links among them).
Result<std::filesystem::path> link_destination(const std::filesystem::path& path);

// Puts the folder's entries on disk, so that a name just given in it survives a crash. Best effort.
void sync_folder(const std::filesystem::path& folder);

// Creates `folder` with mode 0700. Fails when anything already has that name, a symbolic link included,
// so a folder prepared by someone else is never taken over.
Status create_private_folder(const std::filesystem::path& folder);

// Bytes written in full to a hidden temporary file inside the folder of their destination, waiting to be
// given its name. The temporary file is removed on destruction unless it was placed; its name carries the
// writer's process id, so that one left by a writer that died is known and removed by a later write.
class StagedFile {
  public:
    enum class Access {
        usual,       // the user's usual mode (0666 less the umask)
        owner_only,  // 0600, whatever the umask
    };
    // Writes and flushes the bytes to a new file in `folder`, after removing the temporary files there
    // whose writing process is gone. A failure's text is the system's reason alone.
    static Result<StagedFile> write(const std::filesystem::path& folder, std::string_view bytes,
                                    Access access = Access::usual);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Where it waits, so that it can be read back before it takes its name.
    const std::filesystem::path& path() const { return path_; }
    // Renames it over `target`: the file it replaces stays whole until this succeeds.
    Status replace(const std::filesystem::path& target);
    // Gives it the name `target` only where nothing has that name yet; answers false, keeping the staged
    // file for another name, when something does.
    Result<bool> place_new(const std::filesystem::path& target);

  private:
    explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
    void discard() noexcept;

    std::filesystem::path path_;  // empty once placed
};

}  // namespace pathlyra::platform
