#pragma once
// History files that their readers and writers can no longer use: on a full disk, with a damaged page, in a
// read-only folder, deleted. Each is made from a healthy history under the given folder; the mounts need
// the right to mount, and a test that lacks it is skipped with the reason.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store/store_startup.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_mount.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

// The folder of the history file, and the mount that broke it (if any).
struct BrokenHistory {
    std::optional<ScratchMount> mount;
    std::filesystem::path folder;

    std::string db_path() const { return (folder / "pathlyra.db").string(); }
};

// What a test stores while the file is still healthy: given the folder that holds it.
using BeforeTheFault = std::function<void(const std::filesystem::path&)>;

inline std::expected<BrokenHistory, std::string> healthy_history(const std::filesystem::path& folder,
                                                                 const BeforeTheFault& before = {}) {
    ManualClock clock(1'780'000'000'000);
    auto opened = store::init_data_store(folder, clock);
    if (!opened) return std::unexpected(opened.error());
    if (before) before(folder);
    return BrokenHistory{std::nullopt, folder};
}

inline std::expected<BrokenHistory, std::string> on_a_full_disk(const std::filesystem::path& root,
                                                                const BeforeTheFault& before = {}) {
    auto disk = ScratchMount::tmpfs(root / "disk", 2 * 1024 * 1024);
    if (!disk) return std::unexpected(disk.error());
    auto history = healthy_history(root / "disk" / "data", before);
    if (!history) return history;
    fill_until_full(root / "disk" / "filler");
    history->mount.emplace(std::move(*disk));
    return history;
}

// Garbage over the first page of the speed results' table: the schema still reads, that table does not.
inline std::expected<BrokenHistory, std::string> with_a_damaged_page(const std::filesystem::path& root,
                                                                     const BeforeTheFault& before = {}) {
    auto history = healthy_history(root / "data", before);
    if (!history) return history;
    const std::filesystem::path db = root / "data" / "pathlyra.db";
    const auto page = sqlite_rows(db.string(), "PRAGMA page_size").at(0).at(0);
    const auto root_page =
        sqlite_rows(db.string(), "SELECT rootpage FROM sqlite_master WHERE name = 'speed_results'")
            .at(0)
            .at(0);
    std::string bytes = read_file(db);
    const std::size_t at = (std::stoul(root_page) - 1) * std::stoul(page);
    bytes.replace(at, std::stoul(page), std::string(std::stoul(page), '\x5A'));
    write_file(db, bytes);
    return history;
}

inline std::expected<BrokenHistory, std::string> in_a_read_only_folder(const std::filesystem::path& root,
                                                                       const BeforeTheFault& before = {}) {
    auto history = healthy_history(root / "data", before);
    if (!history) return history;
    auto view = ScratchMount::read_only_view(root / "data", root / "view");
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

}  // namespace pathlyra::test_support
