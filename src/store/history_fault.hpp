#pragma once
// Why the history file could not be written, told in the words of the staff who use the program: the
// store's own texts are English and carry the database's message, which they cannot act on.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::store {

enum class HistoryFault { disk_full, read_only, damaged, lost, other };

// The reasons as the page shows them after "本次结果未保存到历史记录：".
inline constexpr std::string_view kUnsavedOpen = "本次结果未保存到历史记录：";
inline constexpr std::string_view kDiskFullWords = "磁盘空间不足，请清理磁盘空间后重试";
inline constexpr std::string_view kReadOnlyWords = "历史文件只读，请联系技术人员恢复数据文件夹的写入权限";
inline constexpr std::string_view kDamagedWords =
    "历史文件已损坏，请退出程序后把 pathlyra.db 移到别处再启动，程序将以空的历史记录开始";
inline constexpr std::string_view kLostWords = "历史文件已丢失，请重新启动程序以新建历史记录";
inline constexpr std::string_view kOtherWords = "历史文件暂时无法写入，请稍后重试；如仍不行请联系技术人员";

// Looks at the file and its folder as they are now, then at the store's text, to name what went wrong.
HistoryFault classify_history_fault(const DataStoreState& state, std::string_view store_error);

std::string_view fault_words(HistoryFault fault);

// The line a command hands to the page beside the figures it measured but could not keep.
std::string unsaved_notice(const DataStoreState& state, std::string_view store_error);

// A command that writes or reads the history (settings, clearing) answers a failure of the file
// in the staff's words; the log keeps the store's own text. A refusal of the request itself passes
// unchanged.
Status told_to_staff(const DataStoreState& state, Status answer);
template <class T>
Result<T> told_to_staff(const DataStoreState& state, Result<T> answer) {
    if (answer) return answer;
    return fail(told_to_staff(state, Status(std::unexpected(std::move(answer.error())))).error());
}

// A read the history refused, in the staff's words (the same causes, a read-only folder named as what
// stopped the read; none known: it could not be read); the log keeps the store's own text.
inline constexpr std::string_view kUnreadableWords =
    "历史文件暂时无法读取，请稍后重试；如仍不行请联系技术人员";
// The history is read with a journal kept beside the file, so a folder that takes no writes stops reads too.
inline constexpr std::string_view kReadOnlyUnreadableWords =
    "数据文件夹只读，历史文件无法读取，请联系技术人员恢复数据文件夹的写入权限";
std::string unreadable_told_to_staff(const DataStoreState& state, std::string_view store_error);

}  // namespace pathlyra::store
