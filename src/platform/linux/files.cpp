/*
 * Reads files whole or within a bound, follows links, and writes new content so that it appears
 * under its final name complete. StagedFile::write fills and flushes a temporary file in the
 * destination's folder; replace or place_new then gives it its name in one step, and the
 * destructor unlinks it if neither did. A non-empty path_ means that the object still owns a file.
 * Neither naming method flushes the folder, so a caller who needs the new name to survive a crash
 * calls sync_folder afterwards.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/descriptor.hpp"

namespace pathlyra::platform {

namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

// Temporary names stay unique within the process; O_EXCL guards against every other writer.
std::atomic<unsigned> staged_counter{0};

constexpr std::string_view kStagedPrefix = ".pathlyra-";
constexpr std::string_view kStagedSuffix = ".part";

// Process 1234 on its seventh file gets ".pathlyra-1234-7.part"; staged_writer takes this form
// apart, so the two must change together.
std::filesystem::path staged_name(const std::filesystem::path& folder) {
    return folder / (std::string(kStagedPrefix) + std::to_string(::getpid()) + "-" +
                     std::to_string(++staged_counter) + std::string(kStagedSuffix));
}

// The writer's process id of a name made by staged_name, or 0 for any other name.
int staged_writer(std::string_view name) {
    if (!name.starts_with(kStagedPrefix) || !name.ends_with(kStagedSuffix)) return 0;
    name = name.substr(kStagedPrefix.size(), name.size() - kStagedPrefix.size() - kStagedSuffix.size());
    std::size_t dash = name.find('-');
    // What is left is "1234-7": both numbers must be there, and each must be read to its last
    // character. "-7", "1234-" and "12x-7" all give 0, so a stranger's file with a similar name is
    // not deleted.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
    int pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return 0;
    unsigned counter = 0;
    auto [counter_end, counter_error] =
        std::from_chars(name.data() + dash + 1, name.data() + name.size(), counter);
    if (counter_error != std::errc() || counter_end != name.data() + name.size()) return 0;
    return pid;
}

// A process that exists, even one of another user (EPERM), still writes its file.
bool process_gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Best effort: a folder that cannot be listed ends the loop without a report. An id that has since
// gone to another process keeps its file for now, until a later call finds that process gone.
void remove_abandoned_staged_files(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        int writer = staged_writer(it->path().filename().native());
        // Files with our own id may be in use by another thread.
        if (writer == 0 || writer == ::getpid()) continue;
        std::error_code unreadable;
        // Looks at the entry itself, not at what a link leads to, so only regular files are
        // removed.
        if (it->symlink_status(unreadable).type() != std::filesystem::file_type::regular) continue;
        if (process_gone(writer)) ::unlink(it->path().c_str());
    }
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

// Opening a folder for reading succeeds on Linux; it is the first read that then fails and gives
// the reason.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::expected<std::optional<std::string>, BoundedReadFailure> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes, Links links) {
    // Reads errno, so it has to be called straight after the call that failed.
    const auto system_failure = [] {
        return std::unexpected(BoundedReadFailure{.kind = BoundedReadFailure::Kind::system,
                                                  .error = std::error_code(errno, std::system_category())});
    };
    // Non-blocking, so that opening a pipe nobody writes to answers at once; the type is then taken from
    // the descriptor itself, which nothing can swap afterwards.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    OwnedFd file(::open(path.c_str(), flags));
    if (file.fd < 0) {
        // With links followed, a link whose target is missing also ends here and counts as no
        // file.
        if (errno == ENOENT) return std::optional<std::string>();
        return system_failure();
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return system_failure();
    if (!S_ISREG(info.st_mode))
        return std::unexpected(
            BoundedReadFailure{.kind = BoundedReadFailure::Kind::not_regular, .error = {}});
    const auto too_large = [] {
        return std::unexpected(BoundedReadFailure{.kind = BoundedReadFailure::Kind::too_large, .error = {}});
    };
    // A size equal to the bound is accepted. The check comes before the allocation, so an
    // oversized file costs no memory.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();
    // Read to its end, not to the size seen first: a file that grows meanwhile is still held to the bound.
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    char spare[4096];
    for (;;) {
        // `done` never passes content.size(). Once the expected size is filled, reads go to
        // `spare`, if only to see the end of the file. With a bound of 100 and a file of 100 bytes
        // that grows by one, the extra byte makes 101 and the read is refused.
        bool within = done < content.size();
        char* into = within ? content.data() + done : spare;
        std::size_t room = within ? content.size() - done : sizeof spare;
        ssize_t got = ::read(file.fd, into, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_failure();
        if (got == 0) break;
        if (!within) {
            if (done + static_cast<std::size_t>(got) > max_bytes) return too_large();
            content.append(spare, static_cast<std::size_t>(got));
        }
        done += static_cast<std::size_t>(got);
    }
    // A file that shrank meanwhile leaves unread zero bytes at the end, which are cut off here.
    content.resize(done);
    return std::optional<std::string>(std::move(content));
}

Result<std::filesystem::path> link_destination(const std::filesystem::path& path) {
    // As many links as the system itself follows in one path before it answers a loop.
    constexpr int kMostLinks = 40;
    std::filesystem::path at = path;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            // A missing name is a valid end: the last link may point to a file that is yet to be
            // created.
            if (errno == ENOENT) return at;
            return fail(error_text(errno));
        }
        if (!S_ISLNK(info.st_mode)) return at;
        // Tested after the type, so a chain of exactly 40 links still resolves and a 41st link
        // fails.
        if (followed == kMostLinks) return fail(error_text(ELOOP));
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) return fail(error.message());
        // A relative target counts from the folder of its link: "/a/b" pointing to "c" leads to
        // "/a/c".
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
}

void sync_folder(const std::filesystem::path& folder) {
    OwnedFd entries(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entries.fd >= 0) ::fsync(entries.fd);
}

Status create_private_folder(const std::filesystem::path& folder) {
    // mkdir both checks and creates in one step, and fails on an existing name of whatever kind.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(error_text(errno));
    // The process's umask may have taken bits away, never added any; 0700 is what we promise.
    if (::chmod(folder.c_str(), 0700) != 0) return fail(error_text(errno));
    return {};
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& folder, std::string_view bytes,
                                     Access access) {
    // The parent path of a bare file name is empty, which here means the current folder.
    const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : folder;
    remove_abandoned_staged_files(base);
    const mode_t mode = access == Access::owner_only ? 0600 : 0666;
    OwnedFd file;
    std::filesystem::path path;
    // A file left by an earlier process with our id is not cleaned up above. O_EXCL then answers
    // EEXIST, and the next counter value is tried.
    do {
        path = staged_name(base);
        file = OwnedFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    } while (file.fd < 0 && errno == EEXIST);
    if (file.fd < 0) return fail(error_text(errno));
    // Takes ownership as soon as the file exists, so each failure return below also removes it.
    StagedFile staged(path);
    // The umask may have taken the owner's own bits away.
    if (access == Access::owner_only && ::fchmod(file.fd, 0600) != 0) return fail(error_text(errno));
    if (Status written = write_all(file.fd, bytes); !written) return fail(written.error());
    // Flushed before it takes a name, so a crash leaves the old file or the whole new one.
    if (::fsync(file.fd) != 0) return fail(error_text(errno));
    // Closed by hand because some file systems report a failed write only now, and the destructor
    // would drop that error.
    if (int error = file.close(); error != 0) return fail(error_text(error));
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has no guaranteed value; left non-empty, it would make the old object
    // unlink the file the new one owns.
    other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is removed before the other's is taken over.
        discard();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

Status StagedFile::replace(const std::filesystem::path& target) {
    if (path_.empty()) return fail("nothing staged");
    // rename works within one file system, so the file should be staged in the target's own
    // folder. On failure path_ stays set, and the caller can try again or let the destructor clean
    // up.
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(error_text(errno));
    path_.clear();
    return {};
}

Result<bool> StagedFile::place_new(const std::filesystem::path& target) {
    if (path_.empty()) return fail("nothing staged");
    // Checking for the name and giving it are one step in the kernel, so a file created at the
    // same moment is not overwritten.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        path_.clear();
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return fail(error_text(errno));
    // A file system without the no-replace rename: a hard link fails the same way on an existing name.
    if (::link(path_.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return fail(error_text(errno));
    }
    // After the link the content has two names; this removes the temporary one and leaves the
    // target.
    discard();
    return true;
}

}  // namespace pathlyra::platform
