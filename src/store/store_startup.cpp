#include "store/store_startup.hpp"

#include <system_error>

#include "core/log.hpp"
#include "store/history_db.hpp"
#include "store/retention.hpp"
#include "store/runs.hpp"
#include "store/settings.hpp"

namespace pathlyra::store {

Result<std::shared_ptr<DataStoreState>> init_data_store(const std::filesystem::path& data_dir,
                                                        const Clock& clock) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return fail("failed to create db directory: " + error.message());
    const std::string db_path = (data_dir / kDatabaseFileName).string();
    auto file_failure = [&db_path](const std::string& cause) {
        return fail(cause + std::string(kDamagedFileOpen) + db_path + std::string(kDamagedFileClose));
    };

    if (std::filesystem::exists(db_path, error)) {
        if (auto checked = check_not_damaged(db_path); !checked)
            return file_failure("failed to open sqlite db: " + checked.error());
    }
    auto connection = open_history_db(db_path);
    if (!connection) return file_failure(connection.error());
    if (auto schema = prepare_schema(*connection); !schema) return file_failure(schema.error());
    if (auto closed = close_interrupted_runs(*connection); !closed) {
        log::error("{}", closed.error());
    } else if (*closed > 0) {
        log::warn("closed {} runs that a stopped program left running", *closed);
    }
    auto settings = load_cached_settings(*connection);
    if (!settings) return fail(settings.error());

    auto state = std::make_shared<DataStoreState>(db_path, clock);
    **state->persistence_settings.lock() = settings->persistence;
    **state->probe_settings.lock() = settings->probe;
    **state->preset_overrides.lock() = std::move(settings->preset_overrides);

    const std::int64_t now = state->now_ms();
    (void)run_data_retention(db_path, now);
    if (auto tracker = state->write_tracker.lock()) (*tracker)->last_retention_ms = now;
    return state;
}

}  // namespace pathlyra::store
