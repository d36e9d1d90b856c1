#include "store/history_fault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "store/ai_sessions.hpp"
#include "store/sample_writers.hpp"
#include "store/settings.hpp"
#include "store_test_support.hpp"
#include "support/broken_history.hpp"

namespace pathlyra::store::testing {
namespace {

namespace fs = std::filesystem;

using test_support::BeforeTheFault;
using test_support::BrokenHistory;
using test_support::in_a_read_only_folder;
using test_support::on_a_full_disk;
using test_support::with_a_damaged_page;
using test_support::with_the_file_deleted;

struct FaultCase {
    const char* name;
    std::function<std::expected<BrokenHistory, std::string>(const fs::path&, const BeforeTheFault&)> make;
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
        auto broken = c.make(temp.path(), {});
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

// A read the history refused names the same causes as a write; one that none explains is said to be a read.
TEST(HistoryFault, AReadTheHistoryRefusesIsToldInTheStaffsWords) {
    test_support::TempDir temp;
    auto healthy = test_support::healthy_history(temp.path() / "healthy");
    ASSERT_TRUE(healthy) << healthy.error();
    DataStoreState state(healthy->db_path());
    EXPECT_EQ(unreadable_told_to_staff(state, "database is locked"), kUnreadableWords);

    auto deleted = with_the_file_deleted(temp.path() / "deleted");
    ASSERT_TRUE(deleted) << deleted.error();
    DataStoreState gone(deleted->db_path());
    EXPECT_EQ(unreadable_told_to_staff(gone, "failed to read AI settings: no such table: app_settings"),
              kLostWords);

    // A folder that takes no writes stops the read: said as a read that failed, with what mends it.
    auto read_only = in_a_read_only_folder(temp.path() / "read-only", {});
    if (!read_only)
        GTEST_SKIP() << "cannot make the fault here (needs the right to mount): " << read_only.error();
    DataStoreState unwritable(read_only->db_path());
    auto read = load_ai_settings_row(unwritable);
    ASSERT_FALSE(read.has_value()) << "the read-only folder did not stop the read";
    EXPECT_EQ(unreadable_told_to_staff(unwritable, read.error()), kReadOnlyUnreadableWords);
}

// The AI sessions' store answers with the opener's or the database's own text, on a faulty file as on a
// sound one: the commands pass it on unchanged.
TEST(HistoryFault, TheAiSessionStoreAnswersTheDatabasesOwnText) {
    auto store_a_session = [](const fs::path& folder) {
        ManualClock clock(kStartMs);
        DataStoreState state((folder / "pathlyra.db").string(), clock);
        ASSERT_TRUE(insert_ai_session(state, "s", "none", "normal", std::nullopt, std::nullopt));
    };
    auto the_databases_own = [](const std::string& error) {
        return !error.empty() && std::ranges::none_of(error, [](unsigned char c) { return c >= 0x80; });
    };
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.name);
        if (c.fault == HistoryFault::damaged) continue;  // its damaged page is not the sessions' table
        test_support::TempDir temp;
        auto broken = c.make(temp.path(), store_a_session);
        if (!broken)
            GTEST_SKIP() << "cannot make the fault here (needs the right to mount): " << broken.error();
        ManualClock clock(kStartMs + 1000);
        DataStoreState state((broken->folder / "pathlyra.db").string(), clock);
        auto written = insert_ai_message(state, {"s", "user", "问", {}, {}, {}, {}, 0});
        ASSERT_FALSE(written) << "the fault did not stop the write";
        for (const std::string& error :
             {written.error(), insert_ai_session(state, "t", "none", "normal", {}, {}).error(),
              set_ai_session_status(state, "s", "planning").error()})
            EXPECT_TRUE(the_databases_own(error)) << error;
    }

    test_support::TempDir temp;
    auto healthy = test_support::healthy_history(temp.path() / "data", store_a_session);
    ASSERT_TRUE(healthy) << healthy.error();
    ManualClock clock(kStartMs);
    DataStoreState state((healthy->folder / "pathlyra.db").string(), clock);
    EXPECT_EQ(load_ai_session(state, "missing").error(), kNoRowsText);
    EXPECT_EQ(insert_ai_message(state, {"missing", "user", "问", {}, {}, {}, {}, 0}).error(),
              "FOREIGN KEY constraint failed");
    EXPECT_NE(insert_ai_session(state, "s", "none", "normal", {}, {}).error().find("UNIQUE"),
              std::string::npos);
}

}  // namespace
}  // namespace pathlyra::store::testing
