#include "access/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/user_folders.hpp"

namespace pathlyra::access {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Writes, syncs and closes a file this code has just created, at mode 0600 whatever the umask left.
Status finish_new_file(FileDescriptor& file, std::string_view content) {
    if (::fchmod(file.get(), 0600) != 0) return fail(system_error_text(errno));
    if (auto written = write_all(file.get(), content); !written) return written;
    if (::fsync(file.get()) != 0) return fail(system_error_text(errno));
    if (file.close() != 0) return fail(system_error_text(errno));
    return {};
}

// The rename itself is only durable once the folder's entry is on disk.
void sync_folder(const fs::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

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
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    if (error) return fail("cannot create " + folder.parent_path().string() + ": " + error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + folder.string() + ": " + system_error_text(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return fail("cannot read " + folder.string() + ": " + system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("cannot restrict " + folder.string() + ": " + system_error_text(errno));
    return {};
}

Status replace_private_file(const fs::path& path, std::string_view content) {
    std::string pattern = (folder_of(path) / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) return fail("cannot write " + path.string() + ": " + system_error_text(errno));
    auto finished = finish_new_file(file, content);
    if (finished && ::rename(pattern.c_str(), path.c_str()) != 0) finished = fail(system_error_text(errno));
    if (!finished) {
        ::unlink(pattern.c_str());
        return fail("cannot write " + path.string() + ": " + finished.error());
    }
    sync_folder(folder_of(path));
    return {};
}

Result<bool> create_private_file_exclusively(const fs::path& path, std::string_view content) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        if (errno == EEXIST) return false;
        return fail("cannot create " + path.string() + ": " + system_error_text(errno));
    }
    if (auto finished = finish_new_file(file, content); !finished) {
        // A half-written file would be taken for a whole one by the next reader.
        ::unlink(path.c_str());
        return fail("cannot create " + path.string() + ": " + finished.error());
    }
    sync_folder(folder_of(path));
    return true;
}

Result<std::optional<std::string>> read_private_file(const fs::path& path, std::size_t max_bytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail("cannot read " + path.string() + ": " + system_error_text(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail("cannot read " + path.string() + ": " + system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
    if (static_cast<std::size_t>(info.st_size) > max_bytes)
        return fail(path.string() + " is larger than expected");
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t got = ::read(file.get(), content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot read " + path.string() + ": " + system_error_text(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return std::optional<std::string>(std::move(content));
}

}  // namespace pathlyra::access
