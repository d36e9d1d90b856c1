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
// After the cause of a history file that does not open: which file, what is wrong with it in the staff's
// words, and what they can do.
inline constexpr std::string_view kHistoryFileOpen = "\n历史记录文件“";
inline constexpr std::string_view kDamagedFileClose =
    "”无法打开，可能已损坏。程序不会改动或删除它：请退出后把该文件移到别处（例如改名为 pathlyra.db.bak）"
    "再启动，程序将以空的历史记录开始；原文件可留给技术人员查看或恢复。";
inline constexpr std::string_view kForeignFileClose =
    "”不是本程序的历史记录，而是其他程序的文件。程序不会改动或删除它：请退出后把该文件移到别处"
    "（例如改名为 pathlyra.db.bak）再启动，程序将以空的历史记录开始。";
inline constexpr std::string_view kReadOnlyFileClose =
    "”或其所在文件夹只读，程序无法在其中保存检测结果。文件没有损坏：请联系技术人员恢复写入权限后再启动。";
inline constexpr std::string_view kDiskFullFileClose =
    "”所在的磁盘空间不足，程序无法在其中保存检测结果。请清理磁盘空间后再启动。";
inline constexpr std::string_view kNewerFileClose =
    "”是本程序更新的版本写下的，这个版本无法读取。程序不会改动它：请改用写下它的新版本程序；"
    "如需用这个版本，请退出后把该文件移到别处（例如改名为 pathlyra.db.bak）再启动，程序将以空的历史记录开始。";
inline constexpr std::string_view kFolderInPlaceClose =
    "”是一个文件夹，不是历史记录文件。程序不会改动或删除它：请退出后把该文件夹移到别处或改名再启动，"
    "程序将以空的历史记录开始。";
inline constexpr std::string_view kNotAFileClose =
    "”不是普通文件（而是管道、设备或无效的链接等）。程序不会改动或删除它：请联系技术人员把它移到别处后再启动。";
inline constexpr std::string_view kReadOnlyFolderClose =
    "”无法新建：所在文件夹只读或没有写入权限，程序无法在其中保存检测结果。请联系技术人员恢复写入权限后再启动。";
inline constexpr std::string_view kLostFileClose = "”在启动过程中被移走或删除。请重新启动程序。";
inline constexpr std::string_view kUnwritableFileClose =
    "”暂时无法读写。请稍后重新启动程序；如仍不行请联系技术人员。";
// After the cause of a history folder that cannot be made.
inline constexpr std::string_view kFolderOpen = "\n无法创建历史记录文件夹“";
inline constexpr std::string_view kFolderReadOnlyClose = "”：所在位置只读或没有写入权限。请联系技术人员。";
inline constexpr std::string_view kFolderDiskFullClose = "”：磁盘空间不足。请清理磁盘空间后再启动。";
inline constexpr std::string_view kFolderOtherClose =
    "”：路径中有同名的文件或无法访问的部分。请联系技术人员。";

// Opens (creating when missing) `data_dir`/pathlyra.db and builds the store's state. A file that is not a
// database, is damaged, is another program's (a table of our name that is not ours, a table or a view where
// one of our indexes goes) or was written by a newer version is refused before anything writes to it or
// beside it; every failure of the file itself names it and the cause seen. The folder and the file are kept
// to the user alone.
Result<std::shared_ptr<DataStoreState>> init_data_store(const std::filesystem::path& data_dir,
                                                        const Clock& clock = system_clock());

}  // namespace pathlyra::store
