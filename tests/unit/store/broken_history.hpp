#pragma once
// History files that their writers can no longer use, made for one test: on a full disk, with a damaged
// page, in a read-only folder, deleted. A maker that may not mount here answers why.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store_test_support.hpp"
#include "support/scratch_mount.hpp"
#include "support/sqlite_rows.hpp"

namespace pathlyra::store::testing {

// The history file that its writers can no longer use, and the mount that made it so (if any).
struct BrokenHistory {
    std::optional<test_support::ScratchMount> mount;
    std::filesystem::path folder;
};

// What a test stores while the file is still healthy: given the folder that holds it.
using BeforeTheFault = std::function<void(const std::filesystem::path&)>;

inline std::expected<BrokenHistory, std::string> healthy_history(const std::filesystem::path& folder,
                                                                 const BeforeTheFault& before) {
    ManualClock clock(kStartMs);
    auto opened = init_data_store(folder, clock);
    if (!opened) return std::unexpected(opened.error());
    if (before) before(folder);
    return BrokenHistory{std::nullopt, folder};
}

inline std::expected<BrokenHistory, std::string> on_a_full_disk(const std::filesystem::path& root,
                                                                const BeforeTheFault& before = {}) {
    auto disk = test_support::ScratchMount::tmpfs(root / "disk", 2 * 1024 * 1024);
    if (!disk) return std::unexpected(disk.error());
    auto history = healthy_history(root / "disk" / "data", before);
    if (!history) return history;
    test_support::fill_until_full(root / "disk" / "filler");
    history->mount.emplace(std::move(*disk));
    return history;
}

// Garbage over the first page of the speed results' table: the schema still reads, that table does not.
inline std::expected<BrokenHistory, std::string> with_a_damaged_page(const std::filesystem::path& root,
                                                                     const BeforeTheFault& before = {}) {
    auto history = healthy_history(root / "data", before);
    if (!history) return history;
    const std::filesystem::path db = root / "data" / "pathlyra.db";
    const auto page = test_support::sqlite_rows(db.string(), "PRAGMA page_size").at(0).at(0);
    const auto root_page = test_support::sqlite_rows(
                               db.string(), "SELECT rootpage FROM sqlite_master WHERE name = 'speed_results'")
                               .at(0)
                               .at(0);
    std::string bytes = test_support::read_file(db);
    const std::size_t at = (std::stoul(root_page) - 1) * std::stoul(page);
    bytes.replace(at, std::stoul(page), std::string(std::stoul(page), '\x5A'));
    test_support::write_file(db, bytes);
    return history;
}

inline std::expected<BrokenHistory, std::string> in_a_read_only_folder(const std::filesystem::path& root,
                                                                       const BeforeTheFault& before = {}) {
    auto history = healthy_history(root / "data", before);
    if (!history) return history;
    auto view = test_support::ScratchMount::read_only_view(root / "data", root / "view");
    if (!view) return std::unexpected(view.error());
    return BrokenHistory{std::move(*view), root / "view"};
}

inline std::expected<BrokenHistory, std::string> with_the_file_deleted(const std::filesystem::path& root,
                                                                       const BeforeTheFault& before = {}) {
    auto history = healthy_history(root / "data", before);
    if (!history) return history;
    std::filesystem::remove(root / "data" / "pathlyra.db");
    return history;
}

}  // namespace pathlyra::store::testing
