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
// After the cause of a history file that does not open: which file, and what the staff member can do.
inline constexpr std::string_view kDamagedFileOpen = "\n历史记录文件“";
inline constexpr std::string_view kDamagedFileClose =
    "”无法打开，可能已损坏。程序不会改动或删除它：请退出后把该文件移到别处（例如改名为 pathlyra.db.bak）"
    "再启动，程序将以空的历史记录开始；原文件可留给技术人员查看或恢复。";

// Opens (creating when missing) `data_dir`/pathlyra.db and builds the store's state. A file that is not a
// database or is damaged is refused before anything writes to it; every failure of the file itself names
// it and says how to start afresh.
Result<std::shared_ptr<DataStoreState>> init_data_store(const std::filesystem::path& data_dir,
                                                        const Clock& clock = system_clock());

}  // namespace pathlyra::store
