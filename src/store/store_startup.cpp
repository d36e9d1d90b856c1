#include "store/store_startup.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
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

// A new file is made empty and private before the library fills it, since it gives its log files the
// rights of the file.
void create_private_file(const std::string& db_path) {
    { std::ofstream created(db_path, std::ios::app | std::ios::binary); }
    std::error_code error;
    fs::permissions(db_path, kShared, fs::perm_options::remove, error);
}

bool holds_none_of_ours(const std::vector<std::string>& tables) {
    return !tables.empty() && std::none_of(tables.begin(), tables.end(), [](const std::string& name) {
        return std::find(kHistoryTables.begin(), kHistoryTables.end(), name) != kHistoryTables.end();
    });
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

    if (fs::exists(db_path, error)) {
        if (auto checked = check_not_damaged(db_path); !checked)
            return file_failure("failed to open sqlite db: " + checked.error(), kDamagedFileClose);
        if (auto tables = read_table_names(db_path); tables && holds_none_of_ours(*tables))
            return file_failure("history file holds none of this program's tables", kForeignFileClose);
    } else {
        create_private_file(db_path);
    }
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
