#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "store/history_db.hpp"
#include "store/sample_writers.hpp"
#include "store_test_support.hpp"
#include "support/scratch_mount.hpp"
#include "support/sqlite_rows.hpp"

namespace pathlyra::store::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchMount;

// A file another program made: a table of its own with a row, in the ordinary rollback journal.
void make_another_programs_database(const fs::path& file) {
    auto connection = Connection::open(file.string());
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection
                    ->exec("CREATE TABLE contacts (name TEXT, phone TEXT);"
                           "INSERT INTO contacts VALUES ('张三', '13800000000')")
                    .has_value());
}

// A file that is not a database is refused, its bytes as they were, with no log file beside it.
TEST(StoreStartup, AFileThatIsNotADatabaseIsRefusedBeforeAnythingIsWritten) {
    test_support::TempDir temp;
    const std::string bytes(8192, 'x');
    const fs::path db = test_support::write_file(temp / "pathlyra.db", bytes);
    ManualClock clock(kStartMs);
    auto state = init_data_store(temp.path(), clock);
    ASSERT_FALSE(state.has_value());
    EXPECT_NE(state.error().find("历史记录文件“" + db.string() + "”"), std::string::npos) << state.error();
    EXPECT_NE(state.error().find(kDamagedFileClose), std::string::npos) << state.error();
    EXPECT_TRUE(test_support::read_file(db) == bytes) << "the file was changed";
    for (const char* side : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(db.string() + side)) << side;
}

// Every file and its bytes in a folder, to tell that nothing was written in it or beside it.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found[entry.path().filename().string()] = test_support::read_file(entry.path());
    return found;
}

// Our own file, made once, that each case copies and changes.
class HistoryFileShapes : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(init_data_store(temp_ / "ours", clock_).has_value()); }
    test_support::TempDir temp_;
    ManualClock clock_{kStartMs};
};

// A table of one of our names that nothing of ours could be kept in (a column of ours missing, one more
// that every insert would have to name, a view or an index in its place), a table or a view in the place of
// one of our indexes, a version below zero, or a file a newer version wrote is refused before anything is
// written: its bytes and its journal mode stay, and no log file is left beside it (one a stopped writer left
// stays as it was).
TEST_F(HistoryFileShapes, AFileWhoseTablesOfOurNamesAreNotOursOrIsNewerIsRefusedWithItsBytesKept) {
    struct Case {
        std::string name;
        std::string sql;  // run on a copy of our own file, or on a new one
        bool from_ours;
        bool wal;
        bool log_left;  // copied while its writer still holds it, the write-ahead log with it
        std::string_view close;
    };
    const Case cases[] = {
        {"one of our table names, its own columns",
         "CREATE TABLE latency_samples (x INTEGER); INSERT INTO latency_samples VALUES (1)", false, false,
         false, kForeignFileClose},
        {"speed_results(x)", "CREATE TABLE speed_results (x)", false, false, false, kForeignFileClose},
        {"a column of ours missing", "CREATE TABLE app_settings (key TEXT PRIMARY KEY)", false, false, false,
         kForeignFileClose},
        {"a column more that every insert must name",
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL, owner TEXT NOT NULL)",
         false, false, false, kForeignFileClose},
        {"a view in a table's place",
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);"
         "CREATE VIEW speed_results AS SELECT 1 AS id",
         false, false, false, kForeignFileClose},
        {"an index in a table's place",
         "CREATE TABLE contacts (name TEXT); CREATE INDEX speed_results ON contacts(name)", false, false,
         false, kForeignFileClose},
        {"a table in an index's place",
         "CREATE TABLE idx_latency_samples_ts (x INTEGER); INSERT INTO idx_latency_samples_ts VALUES (1)",
         false, false, false, kForeignFileClose},
        {"a view in an index's place",
         "CREATE TABLE contacts (name TEXT);"
         "CREATE VIEW idx_collection_runs_module_time AS SELECT name FROM contacts",
         false, false, false, kForeignFileClose},
        {"our file, a table in our index's place, in other letters",
         "DROP INDEX idx_speed_results_ts; CREATE TABLE IDX_SPEED_RESULTS_TS (x)", true, false, false,
         kForeignFileClose},
        {"in write-ahead mode", "CREATE TABLE latency_samples (x)", false, true, false, kForeignFileClose},
        {"its tables still in the log", "CREATE TABLE latency_samples (x)", false, true, true,
         kForeignFileClose},
        {"a version below zero", "PRAGMA user_version = -1", true, false, false, kForeignFileClose},
        {"a newer version of ours", "PRAGMA user_version = 999", true, false, false, kNewerFileClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path scratch = temp_ / ("scratch " + c.name);
        const fs::path folder = temp_ / c.name;
        fs::create_directories(scratch);
        fs::create_directories(folder);
        const std::string made = (scratch / "pathlyra.db").string();
        if (c.from_ours) fs::copy_file(temp_ / "ours" / "pathlyra.db", made);
        {
            auto writer = Connection::open(made);
            ASSERT_TRUE(writer.has_value());
            if (c.wal) {
                ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"));
            }
            ASSERT_TRUE(writer->exec(c.sql));
            if (c.log_left) {
                ASSERT_GT(fs::file_size(made + "-wal"), 0u);
                fs::copy_file(made + "-wal", folder / "pathlyra.db-wal");
                fs::copy_file(made, folder / "pathlyra.db");
            }
        }
        if (!c.log_left) fs::copy_file(made, folder / "pathlyra.db");
        const auto journal_mode = test_support::sqlite_rows(made, "PRAGMA journal_mode");
        ASSERT_FALSE(journal_mode.empty());
        const auto before = folder_bytes(folder);

        auto state = init_data_store(folder, clock_);
        ASSERT_FALSE(state.has_value());
        EXPECT_NE(state.error().find("历史记录文件“" + (folder / "pathlyra.db").string() + "”"),
                  std::string::npos)
            << state.error();
        EXPECT_NE(state.error().find(c.close), std::string::npos) << state.error();
        EXPECT_TRUE(folder_bytes(folder) == before) << "the folder was changed";
        EXPECT_EQ(test_support::sqlite_rows((folder / "pathlyra.db").string(), "PRAGMA journal_mode"),
                  journal_mode);
    }
    // Our own file, beside them, still opens.
    auto reopened = init_data_store(temp_ / "ours", clock_);
    EXPECT_TRUE(reopened.has_value()) << reopened.error();
}

// The schema only makes what is missing: our file with something of its own beside our tables (a table,
// a view, an index, a trigger, a column an insert may leave out, a trigger named like one of our indexes),
// and a file that holds none of our tables, even with an index of one of our index names, open as they
// are; what they held stays, and our writers store in them.
TEST_F(HistoryFileShapes, AFileWithEntriesOfItsOwnBesideOurTablesOpensAndKeepsThem) {
    struct Case {
        std::string name;
        std::string sql;  // run on a copy of our own file, or on a new one
        bool from_ours;
        std::string kept;  // a query whose rows must be the same after the start
    };
    const Case cases[] = {
        {"a table beside ours", "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('张三')",
         true, "SELECT name FROM contacts"},
        {"a view beside ours", "CREATE VIEW recent_runs AS SELECT id FROM collection_runs", true,
         "SELECT sql FROM sqlite_master WHERE name = 'recent_runs'"},
        {"an index beside ours", "CREATE INDEX idx_speed_by_target ON speed_results(target)", true,
         "SELECT sql FROM sqlite_master WHERE name = 'idx_speed_by_target'"},
        {"a trigger beside ours",
         "CREATE TRIGGER runs_seen AFTER INSERT ON collection_runs BEGIN SELECT 1; END", true,
         "SELECT sql FROM sqlite_master WHERE name = 'runs_seen'"},
        {"a column more that may be left out",
         "ALTER TABLE speed_results ADD COLUMN note TEXT;"
         "ALTER TABLE speed_results ADD COLUMN rating INTEGER NOT NULL DEFAULT 0",
         true, "SELECT name FROM pragma_table_info('speed_results') WHERE name IN ('note', 'rating')"},
        {"a trigger named like our index",
         "CREATE TRIGGER idx_speed_results_ts AFTER INSERT ON collection_runs BEGIN SELECT 1; END", true,
         "SELECT sql FROM sqlite_master WHERE type = 'trigger'"},
        {"none of our tables", "", false, "SELECT name, phone FROM contacts"},
        {"none of our tables, an index of our index's name",
         "CREATE INDEX idx_speed_results_ts ON contacts(phone)", false,
         "SELECT name, phone FROM contacts UNION ALL SELECT tbl_name, sql FROM sqlite_master "
         "WHERE name = 'idx_speed_results_ts'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp_ / c.name;
        fs::create_directories(folder);
        const fs::path db = folder / "pathlyra.db";
        if (c.from_ours) {
            fs::copy_file(temp_ / "ours" / "pathlyra.db", db);
            ASSERT_TRUE(Connection::open(db.string())->exec(c.sql));
        } else {
            make_another_programs_database(db);
            if (!c.sql.empty()) {
                ASSERT_TRUE(Connection::open(db.string())->exec(c.sql));
            }
        }
        const auto kept = test_support::sqlite_rows(db.string(), c.kept);
        ASSERT_FALSE(kept.empty());

        auto state = init_data_store(folder, clock_);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(test_support::sqlite_rows(db.string(), c.kept), kept);
        auto saved = save_speed_result(**state, "normal", {95.3, 31.0, 4.0, 1.0});
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(test_support::sqlite_rows(db.string(), "SELECT download_mbps FROM speed_results"),
                  (std::vector<std::vector<std::string>>{{"95.3"}}));
    }
}

// The start names the cause it saw in the place of the history file.
TEST(StoreStartup, TheStartNamesWhatItFoundInTheFilesPlace) {
    test_support::TempDir temp;
    ManualClock clock(kStartMs);
    fs::create_directories(temp / "folder" / "pathlyra.db" / "inside");
    fs::create_directories(temp / "link");
    fs::create_symlink(temp / "nowhere" / "pathlyra.db", temp / "link" / "pathlyra.db");
    const std::pair<fs::path, std::string_view> cases[] = {
        {temp / "folder", kFolderInPlaceClose},
        {temp / "link", kNotAFileClose},
    };
    for (const auto& [folder, close] : cases) {
        SCOPED_TRACE(folder.string());
        auto state = init_data_store(folder, clock);
        ASSERT_FALSE(state.has_value());
        EXPECT_NE(state.error().find(close), std::string::npos) << state.error();
    }
    EXPECT_TRUE(fs::is_directory(temp / "folder" / "pathlyra.db" / "inside"));
    EXPECT_FALSE(fs::exists(temp / "nowhere"));

    // A read-only folder that holds no history file yet: the file cannot be made there.
    fs::create_directories(temp / "empty");
    auto view = ScratchMount::read_only_view(temp / "empty", temp / "view");
    if (!view) GTEST_SKIP() << "needs the right to mount: " << view.error();
    auto state = init_data_store(temp / "view", clock);
    ASSERT_FALSE(state.has_value());
    EXPECT_NE(state.error().find(kReadOnlyFolderClose), std::string::npos) << state.error();
}

// An empty file and files of earlier versions (some of our tables, no version) open and are completed.
TEST(StoreStartup, AnEmptyFileOrOneOfAnEarlierVersionOpens) {
    const std::pair<std::string, std::string> cases[] = {
        {"empty file", ""},
        {"database without tables", "PRAGMA user_version = 0;"},
        {"earlier version with two tables",
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);"
         "CREATE TABLE collection_runs (id TEXT PRIMARY KEY, module TEXT NOT NULL, scene TEXT NOT NULL, trigger "
         "TEXT NOT NULL, status TEXT NOT NULL, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER, config_json "
         "TEXT, error_text TEXT);"
         "INSERT INTO collection_runs VALUES ('kept', 'speed', 'normal', 'module_poll', 'completed', 1, 2, NULL, "
         "NULL);"},
    };
    for (const auto& [name, sql] : cases) {
        SCOPED_TRACE(name);
        test_support::TempDir temp;
        const fs::path db = temp / "pathlyra.db";
        test_support::write_file(db, "");
        if (!sql.empty()) {
            ASSERT_TRUE(Connection::open(db.string())->exec(sql).has_value());
        }
        ManualClock clock(kStartMs);
        auto state = init_data_store(temp.path(), clock);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(test_support::sqlite_rows(db.string(),
                                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                            "AND name NOT LIKE 'sqlite_%'"),
                  (std::vector<std::vector<std::string>>{{std::to_string(kHistoryTables.size())}}));
    }
}

// The program started again while its earlier run still holds the file (it is ending, its log not yet
// folded in): the start waits for the file, as every use of it does, instead of calling it unusable.
TEST(StoreStartup, AStartWhileAnotherRunHoldsTheFileForAMomentWaitsForIt) {
    using namespace std::chrono_literals;
    test_support::TempDir temp;
    const fs::path db = temp / "pathlyra.db";
    ManualClock clock(kStartMs);
    ASSERT_TRUE(init_data_store(temp.path(), clock).has_value());
    // The earlier run: a write in the log, the file held by it alone until it closes.
    std::optional<Connection> earlier = *Connection::open(db.string());
    ASSERT_TRUE(earlier
                    ->exec("PRAGMA locking_mode = EXCLUSIVE;"
                           "INSERT INTO app_settings VALUES ('held', '1')")
                    .has_value());
    ASSERT_GT(fs::file_size(temp / "pathlyra.db-wal"), 0u);
    std::promise<void> starting;
    std::thread ending([&earlier, started = starting.get_future()] {
        started.wait();
        std::this_thread::sleep_for(300ms);  // well inside the start's wait
        earlier.reset();
    });
    starting.set_value();
    auto state = init_data_store(temp.path(), clock);
    ending.join();
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(
        test_support::sqlite_rows(db.string(), "SELECT value_json FROM app_settings WHERE key = 'held'"),
        (std::vector<std::vector<std::string>>{{"1"}}));
}

// Customer measurements: the folder and the file are the user's alone, when made and when found looser.
TEST(StoreStartup, TheHistoryFolderAndFileAreTheUsersAlone) {
    test_support::TempDir temp;
    const fs::path folder = temp / "data";
    const fs::path db = folder / "pathlyra.db";
    ManualClock clock(kStartMs);
    auto fresh = init_data_store(folder, clock);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(test_support::file_mode(folder), 0700);
    EXPECT_EQ(test_support::file_mode(db), 0600);
    {
        // The log files the library makes beside it take the file's rights.
        auto writing = open_history_db(db.string());
        ASSERT_TRUE(writing.has_value());
        ASSERT_TRUE(writing->exec("INSERT INTO app_settings VALUES ('probe', '{}')").has_value());
        EXPECT_EQ(test_support::file_mode(db.string() + "-wal"), 0600);
        EXPECT_EQ(test_support::file_mode(db.string() + "-shm"), 0600);
    }

    fs::permissions(folder, fs::perms(0755));
    fs::permissions(db, fs::perms(0644));
    auto reopened = init_data_store(folder, clock);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(test_support::file_mode(folder), 0700);
    EXPECT_EQ(test_support::file_mode(db), 0600);
}

// The start names what is wrong with the file: a file on a full disk or behind a read-only mount is not
// called damaged.
TEST(StoreStartup, TheStartNamesTheRealCauseOfAFileItCannotUse) {
    test_support::TempDir temp;
    ManualClock clock(kStartMs);
    {
        SCOPED_TRACE("read-only folder");
        ASSERT_TRUE(init_data_store(temp / "data", clock).has_value());
        auto view = ScratchMount::read_only_view(temp / "data", temp / "view");
        if (!view) GTEST_SKIP() << "needs the right to mount: " << view.error();
        auto state = init_data_store(temp / "view", clock);
        ASSERT_FALSE(state.has_value());
        EXPECT_NE(state.error().find(kReadOnlyFileClose), std::string::npos) << state.error();
        EXPECT_EQ(state.error().find("可能已损坏"), std::string::npos) << state.error();
        // A history folder still to be made there cannot be.
        auto folder = init_data_store(temp / "view" / "new" / "data", clock);
        ASSERT_FALSE(folder.has_value());
        EXPECT_TRUE(folder.error().starts_with("failed to create db directory: ")) << folder.error();
        EXPECT_NE(folder.error().find(kFolderReadOnlyClose), std::string::npos) << folder.error();
    }
    {
        SCOPED_TRACE("full disk");
        auto disk = ScratchMount::tmpfs(temp / "disk", 2 * 1024 * 1024);
        if (!disk) GTEST_SKIP() << "needs the right to mount: " << disk.error();
        ASSERT_TRUE(init_data_store(temp / "disk" / "data", clock).has_value());
        test_support::fill_until_full(temp / "disk" / "filler");
        auto state = init_data_store(temp / "disk" / "data", clock);
        ASSERT_FALSE(state.has_value());
        EXPECT_NE(state.error().find(kDiskFullFileClose), std::string::npos) << state.error();
        EXPECT_EQ(state.error().find("可能已损坏"), std::string::npos) << state.error();
    }
}

}  // namespace
}  // namespace pathlyra::store::testing
