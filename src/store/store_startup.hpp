#pragma once
// Opening the history store once at start-up: the folder, the schema and its upgrades, the closing of runs
// a stopped program left running, the settings caches and a first retention pass.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::store {

inline constexpr std::string_view kDatabaseFileName = "pathlyra.db";

// Opens (creating when missing) `data_dir`/pathlyra.db and builds the store's state.
Result<std::shared_ptr<DataStoreState>> init_data_store(const std::filesystem::path& data_dir,
                                                        const Clock& clock = system_clock());

}  // namespace pathlyra::store
