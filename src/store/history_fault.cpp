#include "store/history_fault.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/log.hpp"
#include "store/retention.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

namespace fs = std::filesystem;

namespace {

bool mentions(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Opening for reading and writing without creating or truncating: refused on a read-only mount and
// without the right to write, and nothing is written.
bool opens_for_writing(const fs::path& file) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    return stream.is_open();
}

// A text with Chinese in it is the staff's already.
bool in_staff_words(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c >= 0x80; });
}

}  // namespace

HistoryFault classify_history_fault(const DataStoreState& state, std::string_view store_error) {
    const fs::path file(state.db_path);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    // The writer's own open makes a new empty file where the old one went, so "no such table" tells it.
    if (!fs::is_directory(folder, error) || !fs::exists(file, error) ||
        mentions(store_error, "no such table"))
        return HistoryFault::lost;
    if (!opens_for_writing(file)) return HistoryFault::read_only;
    if ((fs::status(folder, error).permissions() & fs::perms::owner_write) == fs::perms::none)
        return HistoryFault::read_only;
    if (mentions(store_error, "malformed") || mentions(store_error, "not a database") ||
        !check_not_damaged(state.db_path))
        return HistoryFault::damaged;
    // A full disk often shows as an I/O error of the log files rather than as "full".
    if (mentions(store_error, "database or disk is full") || mentions(store_error, "No space left"))
        return HistoryFault::disk_full;
    if (auto space = fs::space(folder, error); !error && space.available == 0) return HistoryFault::disk_full;
    if (mentions(store_error, "readonly") || mentions(store_error, "Read-only"))
        return HistoryFault::read_only;
    return HistoryFault::other;
}

std::string_view fault_words(HistoryFault fault) {
    switch (fault) {
        case HistoryFault::disk_full:
            return kDiskFullWords;
        case HistoryFault::read_only:
            return kReadOnlyWords;
        case HistoryFault::damaged:
            return kDamagedWords;
        case HistoryFault::lost:
            return kLostWords;
        case HistoryFault::other:
            break;
    }
    return kOtherWords;
}

std::string unsaved_notice(const DataStoreState& state, std::string_view store_error) {
    return std::string(kUnsavedOpen) + std::string(fault_words(classify_history_fault(state, store_error)));
}

Status told_to_staff(const DataStoreState& state, Status answer) {
    if (answer) return answer;
    const std::string& error = answer.error();
    // An unknown module is the interface's own mistake.
    if (in_staff_words(error) || error.starts_with(kUnknownModulePrefix)) return answer;
    log::error("history not updated: {}", error);
    return fail(std::string(fault_words(classify_history_fault(state, error))));
}

std::string unreadable_told_to_staff(const DataStoreState& state, std::string_view store_error) {
    log::error("history not read: {}", store_error);
    const HistoryFault fault = classify_history_fault(state, store_error);
    if (fault == HistoryFault::read_only) return std::string(kReadOnlyUnreadableWords);
    return std::string(fault == HistoryFault::other ? kUnreadableWords : fault_words(fault));
}

}  // namespace pathlyra::store
