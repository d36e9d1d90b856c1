#include "store/store_startup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/log.hpp"
#include "store/history_db.hpp"
#include "store/history_fault.hpp"
#include "store/retention.hpp"
#include "store/runs.hpp"
#include "store/settings.hpp"

namespace pathlyra::store {

namespace fs = std::filesystem;

namespace {

// Customer measurements: nobody but the user may read the folder or the file.
constexpr fs::perms kShared = fs::perms::group_all | fs::perms::others_all;

std::string folder_failure(const fs::path& folder, const std::error_code& error) {
    std::string_view close = kFolderOtherClose;
    if (error == std::errc::read_only_file_system || error == std::errc::permission_denied ||
        error == std::errc::operation_not_permitted)
        close = kFolderReadOnlyClose;
    else if (error == std::errc::no_space_on_device || error.value() == EDQUOT)
        close = kFolderDiskFullClose;
    return "failed to create db directory: " + error.message() + std::string(kFolderOpen) + folder.string() +
           std::string(close);
}

std::string_view file_close(HistoryFault fault) {
    switch (fault) {
        case HistoryFault::read_only:
            return kReadOnlyFileClose;
        case HistoryFault::disk_full:
            return kDiskFullFileClose;
        case HistoryFault::lost:
            return kLostFileClose;
        case HistoryFault::other:
            return kUnwritableFileClose;
        case HistoryFault::damaged:
            break;
    }
    return kDamagedFileClose;
}

// Takes the group's and others' rights away from what exists of the folder, the file and its logs; a
// failure (a read-only mount) is only logged, as the open that follows names it.
void keep_private(const fs::path& folder, const std::string& db_path) {
    for (const fs::path& path :
         {folder, fs::path(db_path), fs::path(db_path + "-wal"), fs::path(db_path + "-shm")}) {
        std::error_code error;
        const auto status = fs::symlink_status(path, error);
        if (error || (status.permissions() & kShared) == fs::perms::none) continue;
        fs::permissions(path, kShared, fs::perm_options::remove, error);
        if (error) log::warn("history file rights of {} not narrowed: {}", path.string(), error.message());
    }
}

enum class Found { nothing, file, folder, other };

// What has the history file's name; a link counts as what it leads to, a broken one as other.
Found what_is_there(const std::string& db_path, std::error_code& error) {
    struct stat info {};
    if (::lstat(db_path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Found::nothing;
        error = std::error_code(errno, std::generic_category());
        return Found::other;
    }
    if (S_ISLNK(info.st_mode) && ::stat(db_path.c_str(), &info) != 0) return Found::other;
    if (S_ISREG(info.st_mode)) return Found::file;
    return S_ISDIR(info.st_mode) ? Found::folder : Found::other;
}

// A new file is made empty and private before the library fills it, since it gives its log files the
// rights of the file. Answers the system's reason when it cannot be made.
std::error_code create_private_file(const std::string& db_path) {
    int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

std::string_view creation_close(const std::error_code& error) {
    if (error == std::errc::read_only_file_system || error == std::errc::permission_denied ||
        error == std::errc::operation_not_permitted)
        return kReadOnlyFolderClose;
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT) return kDiskFullFileClose;
    return kUnwritableFileClose;
}

bool exists_beside(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

Result<std::shared_ptr<DataStoreState>> init_data_store(const std::filesystem::path& data_dir,
                                                        const Clock& clock) {
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error) return fail(folder_failure(data_dir, error));
    auto state = std::make_shared<DataStoreState>((data_dir / kDatabaseFileName).string(), clock);
    const std::string& db_path = state->db_path;
    auto file_failure = [&db_path](const std::string& cause, std::string_view close) {
        return fail(cause + std::string(kHistoryFileOpen) + db_path + std::string(close));
    };
    auto classified_failure = [&](const std::string& cause) {
        return file_failure(cause, file_close(classify_history_fault(*state, cause)));
    };

    Found found = what_is_there(db_path, error);
    if (found == Found::nothing) {
        auto created = create_private_file(db_path);
        if (created && created != std::errc::file_exists)
            return file_failure("failed to create the history file: " + created.message(),
                                creation_close(created));
        found = what_is_there(db_path, error);
    }
    if (error)
        return file_failure("failed to look at the history file: " + error.message(), kUnwritableFileClose);
    if (found == Found::folder)
        return file_failure("the history file's name is a folder", kFolderInPlaceClose);
    if (found == Found::other) return file_failure("the history file is not a regular file", kNotAFileClose);

    // Looked at before anything is written in or beside it. A log a stopped writer left is read too, so
    // that tables that live only in it are seen; the library's shared memory it then adds goes again
    // with a file that is refused.
    const std::string shared_memory = db_path + "-shm";
    const bool log_left = fs::file_size(db_path + "-wal", error) > 0 && !error;
    error.clear();
    const bool shared_memory_there = exists_beside(shared_memory);
    auto schema = read_file_schema(db_path, log_left, kBusyTimeoutMs);
    auto refused = [&](const std::string& cause, std::optional<std::string_view> close) {
        if (log_left && !shared_memory_there) ::unlink(shared_memory.c_str());
        return close ? file_failure(cause, *close) : classified_failure(cause);
    };
    if (!schema)
        return refused("failed to open sqlite db: " + schema.error().message,
                       schema.error().damaged ? std::optional(kDamagedFileClose) : std::nullopt);
    const HistoryFileFit fit = fit_of_history_file(*schema);
    if (fit.verdict == HistoryFileFit::Verdict::newer)
        return refused("history file written by a newer version (" + fit.detail + ", this version's is " +
                           std::to_string(kSchemaVersion) + ")",
                       kNewerFileClose);
    if (fit.verdict == HistoryFileFit::Verdict::foreign)
        return refused("history file is not this program's (" + fit.detail + ")", kForeignFileClose);
    keep_private(data_dir, db_path);
    auto connection = open_history_db(db_path);
    if (!connection) return classified_failure(connection.error());
    if (auto schema = prepare_schema(*connection); !schema) {
        const HistoryFault fault = classify_history_fault(*state, schema.error());
        // A batch refused by a file that reads and writes well: tables of the same names but not ours.
        return file_failure(schema.error(),
                            fault == HistoryFault::other ? kDamagedFileClose : file_close(fault));
    }
    if (auto closed = close_interrupted_runs(*connection); !closed) {
        log::error("{}", closed.error());
    } else if (*closed > 0) {
        log::warn("closed {} runs that a stopped program left running", *closed);
    }
    auto settings = load_cached_settings(*connection);
    if (!settings) return fail(settings.error());

    **state->persistence_settings.lock() = settings->persistence;
    **state->probe_settings.lock() = settings->probe;
    **state->preset_overrides.lock() = std::move(settings->preset_overrides);

    const std::int64_t now = state->now_ms();
    (void)run_data_retention(*state, now);
    if (auto tracker = state->write_tracker.lock()) (*tracker)->last_retention_ms = now;
    return state;
}

}  // namespace pathlyra::store
