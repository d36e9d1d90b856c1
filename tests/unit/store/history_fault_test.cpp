#include "store/history_fault.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "store/sample_writers.hpp"
#include "store_test_support.hpp"
#include "support/scratch_mount.hpp"
#include "support/sqlite_rows.hpp"

namespace pathlyra::store::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchMount;

// A history file that its writers can no longer use, and the mount that made it so (if any).
struct BrokenHistory {
    std::optional<ScratchMount> mount;
    fs::path folder;
};

std::expected<BrokenHistory, std::string> healthy_history(const fs::path& folder) {
    ManualClock clock(kStartMs);
    auto opened = init_data_store(folder, clock);
    if (!opened) return std::unexpected(opened.error());
    return BrokenHistory{std::nullopt, folder};
}

std::expected<BrokenHistory, std::string> on_a_full_disk(const fs::path& root) {
    auto disk = ScratchMount::tmpfs(root / "disk", 2 * 1024 * 1024);
    if (!disk) return std::unexpected(disk.error());
    auto history = healthy_history(root / "disk" / "data");
    if (!history) return history;
    test_support::fill_until_full(root / "disk" / "filler");
    history->mount.emplace(std::move(*disk));
    return history;
}

// Garbage over the first page of the speed results' table: the schema still reads, that table does not.
std::expected<BrokenHistory, std::string> with_a_damaged_page(const fs::path& root) {
    auto history = healthy_history(root / "data");
    if (!history) return history;
    const fs::path db = root / "data" / "pathlyra.db";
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

std::expected<BrokenHistory, std::string> in_a_read_only_folder(const fs::path& root) {
    auto history = healthy_history(root / "data");
    if (!history) return history;
    auto view = ScratchMount::read_only_view(root / "data", root / "view");
    if (!view) return std::unexpected(view.error());
    return BrokenHistory{std::move(*view), root / "view"};
}

std::expected<BrokenHistory, std::string> with_the_file_deleted(const fs::path& root) {
    auto history = healthy_history(root / "data");
    if (!history) return history;
    fs::remove(root / "data" / "pathlyra.db");
    return history;
}

struct FaultCase {
    const char* name;
    std::function<std::expected<BrokenHistory, std::string>(const fs::path&)> make;
    HistoryFault fault;
    std::string_view words;
};

const FaultCase kFaults[] = {
    {"full disk", on_a_full_disk, HistoryFault::disk_full, kDiskFullWords},
    {"damaged page", with_a_damaged_page, HistoryFault::damaged, kDamagedWords},
    {"read-only folder", in_a_read_only_folder, HistoryFault::read_only, kReadOnlyWords},
    {"deleted file", with_the_file_deleted, HistoryFault::lost, kLostWords},
};

// The figures are measured; the history refuses them: the line for the page names the cause in Chinese
// and carries nothing of the store's English text.
TEST(HistoryFault, AWriteTheHistoryRefusesIsToldInTheStaffsWords) {
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        auto broken = c.make(temp.path());
        if (!broken)
            GTEST_SKIP() << "cannot make the fault here (needs the right to mount): " << broken.error();
        ManualClock clock(kStartMs + 1000);
        DataStoreState state((broken->folder / "pathlyra.db").string(), clock);
        auto saved = save_speed_result(state, "normal", records::SpeedTestResult{95.3, 31.0, 0, 0});
        ASSERT_FALSE(saved.has_value()) << "the fault did not stop the write";
        EXPECT_EQ(classify_history_fault(state, saved.error()), c.fault) << saved.error();
        const std::string notice = unsaved_notice(state, saved.error());
        EXPECT_EQ(notice, std::string(kUnsavedOpen) + std::string(c.words)) << saved.error();
        EXPECT_EQ(notice.find(saved.error()), std::string::npos);
    }
}

}  // namespace
}  // namespace pathlyra::store::testing
