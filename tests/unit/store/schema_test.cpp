#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/log.hpp"
#include "store/history_db.hpp"
#include "store/retention.hpp"
#include "store_test_support.hpp"
#include "support/sqlite_rows.hpp"

namespace pathlyra::store::testing {
namespace {

// Kept in alphabetical order, because the test below compares it for equality with a query sorted
// by name. A new table must go in at its sorted place, not at the end.
const std::vector<std::string> kTables = {"ai_messages",         "ai_sessions",         "app_settings",
                                          "collection_runs",     "latency_samples",     "live_snapshots",
                                          "live_stream_metrics", "metric_agg_1m",       "optical_results",
                                          "resource_samples",    "route_probe_results", "route_trace_hops",
                                          "route_trace_results", "speed_results"};

using SchemaTest = StoreTest;

// One table of the schema, so that a file made by hand is a history file of ours and not another program's.
constexpr std::string_view kSettingsTableOfOurs =
    "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);";

// The body only inspects: the fixture has already created the file. Tables are compared as a whole
// list, while indexes are only looked up by name, so an extra index passes here and shows up in
// the golden comparison instead.
TEST_F(SchemaTest, FreshFileHasEveryTableIndexAndMigratedColumnOrder) {
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "pathlyra.db"));
    EXPECT_EQ(
        column(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        kTables);
    auto indexes =
        column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
    for (const char* name :
         {"idx_collection_runs_module_time", "idx_live_snapshots_run_ts", "idx_live_metrics_snapshot",
          "idx_resource_samples_ts", "idx_latency_samples_target_ts", "idx_speed_results_ts",
          "idx_metric_agg_1m_module_time", "idx_ai_sessions_created", "idx_ai_sessions_status",
          "idx_ai_messages_session", "idx_route_trace_results_ts", "idx_route_trace_results_target",
          "idx_route_probe_results_ts", "idx_route_probe_results_target", "idx_optical_results_ts"}) {
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), name), indexes.end()) << name;
    }
    // Sorting by cid gives the columns in their stored order. The upgrade steps append with ALTER
    // TABLE, which puts a new column last, so the final three names also fix the order in which
    // those steps run.
    auto columns = column("SELECT name FROM pragma_table_info('resource_samples') ORDER BY cid");
    // Guards the iterator arithmetic below: end() - 3 is valid only with three or more columns.
    ASSERT_GE(columns.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(columns.end() - 3, columns.end()),
              (std::vector<std::string>{"gpu_utilization_pct", "disk_active_pct", "is_anomaly"}));
    EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(SchemaTest, SecondStartChangesNoData) {
    exec("INSERT INTO ai_sessions(id, probe_policy, created_at) VALUES ('kept', 'none', " +
         std::to_string(kStartMs) + ")");
    // The stored CREATE texts are compared, not just the names, so a second start that dropped and
    // rebuilt an object with different wording would fail too.
    auto before = column("SELECT sql FROM sqlite_master ORDER BY name");
    auto reopened = init_data_store(dir_ / "data", clock_);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(column("SELECT sql FROM sqlite_master ORDER BY name"), before);
    EXPECT_EQ(column("SELECT probe_policy FROM ai_sessions"), std::vector<std::string>{"none"});
}

// A file of the earlier layout in `dir`/data, opened by the store's start-up.
std::shared_ptr<DataStoreState> start_on_old_layout(const std::filesystem::path& dir, const Clock& clock) {
    std::filesystem::create_directories(dir / "data");
    {
        // The inner scope destroys the raw connection before the store opens the same file.
        auto connection = Connection::open((dir / "data" / "pathlyra.db").string());
        EXPECT_TRUE(connection.has_value());
        auto loaded = connection->exec(
            test_support::read_file(std::string(PATHLYRA_FIXTURES_DIR) + "/store/old_layout.sql"));
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
    }
    // This helper returns a value, so it cannot use the ASSERT macros, which need a void function.
    // A failed start is recorded by EXPECT and comes back as a null pointer, which the caller has
    // to assert on before using it.
    auto state = init_data_store(dir / "data", clock);
    EXPECT_TRUE(state.has_value()) << state.error();
    return state ? *state : nullptr;
}

TEST(SchemaMigration, OldLayoutFileGainsColumnsAndRenamedPolicy) {
    test_support::TempDir temp;
    ManualClock clock(kStartMs);
    auto state = start_on_old_layout(temp.path(), clock);
    ASSERT_TRUE(state);
    auto connection = open_history_db(state->db_path);
    ASSERT_TRUE(connection.has_value());
    // Preparing this statement already proves the rename, since SQLite rejects an unknown column
    // at prepare time. The rows then show the rewrite: two sessions end as 'smart' and the one
    // with 'none' is left alone.
    auto policies = connection->prepare("SELECT id, probe_policy FROM ai_sessions ORDER BY id");
    ASSERT_TRUE(policies.has_value()) << policies.error();
    std::vector<std::pair<std::string, std::string>> rows;
    while (*policies->step() == StepResult::Row) rows.emplace_back(*policies->text(0), *policies->text(1));
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"s-history", "smart"}, {"s-none", "none"}, {"s-realtime", "smart"}}));

    // The added columns take their defaults on old rows and accept new writes.
    auto latency = connection->prepare("SELECT scene FROM latency_samples");
    // The && matters: the statement is stepped only if it was prepared. A prepare that failed on a
    // missing scene column ends the test here instead of dereferencing an error.
    ASSERT_TRUE(latency && *latency->step() == StepResult::Row);
    EXPECT_EQ(*latency->text(0), "normal");
    auto resource =
        connection->prepare("SELECT gpu_utilization_pct, disk_active_pct, is_anomaly FROM resource_samples");
    ASSERT_TRUE(resource && *resource->step() == StepResult::Row);
    // A column added without a default reads as NULL on rows that were there before, so the two
    // percentages are unknown rather than zero. is_anomaly was added as NOT NULL DEFAULT 0 and
    // therefore reads 0.
    EXPECT_TRUE(resource->is_null(0));
    EXPECT_TRUE(resource->is_null(1));
    EXPECT_EQ(*resource->integer(2), 0);
    // An UPDATE that names a missing column fails even when the table is empty, so these two
    // statements prove that the columns exist whether or not the old file has rows in these
    // tables.
    EXPECT_TRUE(connection->exec("UPDATE optical_results SET attenuation_up_db = 1, attenuation_down_db = 2")
                    .has_value());
    EXPECT_TRUE(connection->exec("UPDATE live_stream_metrics SET is_upload = 1").has_value());
}

// Each foreign-key column with no index that begins with it, as "table.column".
std::vector<std::string> unindexed_foreign_keys(const std::string& db_path) {
    std::vector<std::string> missing;
    for (const auto& row : test_support::sqlite_rows(
             db_path,
             "SELECT m.name || '.' || f.\"from\" FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f "
             "WHERE m.type = 'table' AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.name) i "
             "JOIN pragma_index_info(i.name) c WHERE c.seqno = 0 AND c.name = f.\"from\")")) {
        missing.push_back(row.at(0));
    }
    return missing;
}

// A cascade that finds no index scans the whole child table once per deleted parent row.
TEST(SchemaIndexes, EveryColumnACascadeFollowsLeadsAnIndexInNewAndOldFiles) {
    test_support::TempDir fresh_dir, old_dir;
    ManualClock clock(kStartMs);
    auto fresh = init_data_store(fresh_dir.path(), clock);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    auto old = start_on_old_layout(old_dir.path(), clock);
    ASSERT_TRUE(old);
    for (const auto& path : {(*fresh)->db_path, old->db_path}) {
        SCOPED_TRACE(path);
        // Without this count, a file that had lost its foreign keys would pass the next check with
        // an empty list. The 9 is one key column for each table in kDependentRows; a new foreign
        // key means changing both.
        EXPECT_EQ(test_support::sqlite_rows(path,
                                            "SELECT COUNT(*) FROM sqlite_master m JOIN "
                                            "pragma_foreign_key_list(m.name) WHERE m.type = 'table'"),
                  (std::vector<std::vector<std::string>>{{"9"}}));
        EXPECT_EQ(unindexed_foreign_keys(path), std::vector<std::string>{});
    }
}

TEST(SchemaIndexes, FileThatCannotTakeAnIndexStillOpensAndTheLogSaysWhy) {
    test_support::TempDir temp;
    ASSERT_TRUE(log::open_log(temp / "log"));
    {
        // Tables, views and indexes share one set of names in SQLite. IF NOT EXISTS forgives only
        // an index of the same name, so a view there makes CREATE INDEX fail, which gives a step
        // that fails on demand.
        auto connection = Connection::open((temp / "pathlyra.db").string());
        // A history file of ours (it has the settings table) in which a view took an index's name.
        ASSERT_TRUE(
            connection
                ->exec(std::string(kSettingsTableOfOurs) + "CREATE VIEW idx_latency_samples_run AS SELECT 1")
                .has_value());
    }
    ManualClock clock(kStartMs);
    auto state = init_data_store(temp.path(), clock);
    // Closed ahead of the assertion on state, so that a failed start cannot leave the log open for
    // the tests that follow, and ahead of reading the log file below.
    log::close_log();
    ASSERT_TRUE(state.has_value()) << state.error();
    // Exactly one name is expected: the blocked index is absent, and the other foreign keys still
    // got theirs.
    EXPECT_EQ(unindexed_foreign_keys((*state)->db_path), std::vector<std::string>{"latency_samples.run_id"});
    EXPECT_NE(test_support::read_file(temp / "log" / std::string(log::kLogFileName))
                  .find("there is already a table named idx_latency_samples_run"),
              std::string::npos);
}

// The whole schema as lines of text: each column (with its type, NOT NULL, default and key position), each
// index (with its columns, uniqueness and origin) and each foreign key (with its ON DELETE action).
std::string schema_lines(const std::string& db_path) {
    const char* queries[] = {
        "SELECT 'column', m.name, c.cid, c.name, c.type, c.\"notnull\", IFNULL(c.dflt_value, 'NULL'), c.pk "
        "FROM sqlite_master m JOIN pragma_table_info(m.name) c WHERE m.type = 'table' AND m.name NOT LIKE "
        "'sqlite_%' ORDER BY m.name, c.cid",
        "SELECT 'index', m.name, i.name, (SELECT group_concat(k, ',') FROM (SELECT x.name || IIF(x.\"desc\", "
        "' DESC', '') AS k FROM pragma_index_xinfo(i.name) x WHERE x.key ORDER BY x.seqno)), i.\"unique\", "
        "i.origin FROM sqlite_master m JOIN pragma_index_list(m.name) i WHERE m.type = 'table' "
        "ORDER BY m.name, i.name",
        "SELECT 'foreign_key', m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_master m "
        "JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.id",
    };
    std::string lines;
    for (const char* query : queries) {
        for (const auto& row : test_support::sqlite_rows(db_path, query)) {
            // The tab goes before each cell except the first, so the cells 'index', 'a', 'b'
            // become "index", tab, "a", tab, "b" with no tab at the end.
            for (std::size_t i = 0; i < row.size(); ++i) (lines += i ? "\t" : "") += row[i];
            lines += "\n";
        }
    }
    return lines;
}

std::string golden_schema() {
    std::string golden;
    // Lines starting with # are notes in the fixture and are dropped. Each kept line gets its
    // newline back, so the result has the same form as schema_lines whether or not the fixture
    // ends in a newline.
    std::istringstream fixture(
        test_support::read_file(std::string(PATHLYRA_FIXTURES_DIR) + "/store/history_schema.tsv"));
    for (std::string line; std::getline(fixture, line);) {
        if (!line.starts_with("#")) (golden += line) += "\n";
    }
    return golden;
}

// The golden file is the reviewed schema of a new file; a changed column, index or cascade must show here.
TEST_F(SchemaTest, NewFileMatchesTheGoldenSchema) {
    std::string golden = golden_schema();
    // Stops early with a clear failure if the fixture yields nothing, instead of printing the
    // whole schema as a difference.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(schema_lines(state_->db_path), golden);
}

std::string user_version(const std::string& db_path) {
    // The number comes back as text, and a file on which it was never set gives "0". The at()
    // calls throw on an empty result, which fails the test rather than reading past the end.
    return test_support::sqlite_rows(db_path, "PRAGMA user_version").at(0).at(0);
}

// Runs `sql` on the file at `path` (created when missing) with the raw connection, outside the store.
void write_raw(const std::filesystem::path& path, const std::string& sql) {
    // A failed ASSERT here returns from this helper only: the test is marked as failed, but its
    // body runs on. The connection is destroyed on return, so a caller may start the store on the
    // file straight away.
    auto connection = Connection::open(path.string());
    ASSERT_TRUE(connection.has_value()) << connection.error();
    auto done = connection->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error();
}

std::string old_layout_sql() {
    // Callers append ALTER statements directly to this text to make half-migrated files, so the
    // fixture has to end with a finished statement.
    return test_support::read_file(std::string(PATHLYRA_FIXTURES_DIR) + "/store/old_layout.sql");
}

// The program before the schema was versioned: a batch of the schema with its window indexes, then the
// upgrade statements, each alone with its error dropped.
constexpr std::string_view kUnversionedSteps =
    "ALTER TABLE resource_samples ADD COLUMN gpu_utilization_pct INTEGER;"
    "ALTER TABLE resource_samples ADD COLUMN disk_active_pct INTEGER;"
    "ALTER TABLE resource_samples ADD COLUMN is_anomaly INTEGER NOT NULL DEFAULT 0;";
// These are plain CREATE INDEX statements, which fail if the index exists. They can run after
// schema_batch_only only as long as apply_schema leaves these three indexes to the upgrade steps.
constexpr std::string_view kForeignKeyIndexes =
    "CREATE INDEX idx_resource_samples_run ON resource_samples(run_id);"
    "CREATE INDEX idx_latency_samples_run ON latency_samples(run_id);"
    "CREATE INDEX idx_speed_results_run ON speed_results(run_id);";

// Calls apply_schema directly instead of starting the store, so no upgrade step runs and the file
// stays at version 0, which the test using it asserts.
void schema_batch_only(const std::filesystem::path& path) {
    auto connection = Connection::open(path.string());
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(apply_schema(*connection).has_value());
}

// An added column stands last and keeps a renamed column's old default: an earlier layout is compared with
// the golden table by what each column is, not where it stands.
std::vector<std::string> without_positions_and_defaults(const std::string& lines) {
    std::vector<std::string> kept;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        // Only column lines have eight cells: tag, table, position, name, type, NOT NULL, default,
        // key. The default at 6 is erased before the position at 2, as the other order would shift
        // the default to 5. A line such as column, resource_samples, 12, is_anomaly, INTEGER, 1,
        // 0, 0 keeps column, resource_samples, is_anomaly, INTEGER, 1, 0. Index and foreign-key
        // lines pass through whole.
        if (fields.size() == 8 && fields[0] == "column") {
            fields.erase(fields.begin() + 6);
            fields.erase(fields.begin() + 2);
        }
        std::string joined;
        for (const auto& field : fields) (joined += joined.empty() ? "" : "\t") += field;
        kept.push_back(joined);
    }
    // With the positions gone, the lines still stand in each file's own column order. Sorting
    // removes that last difference, so that equal sets of columns compare equal.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Every file in users' hands carries version 0 and any prefix of the upgrade steps; each comes out with
// the whole schema, the newest version and its rows, the retired AI policies rewritten.
TEST(SchemaVersion, FilesOfEveryEarlierShapeReachTheGoldenSchema) {
    // Each case names a shape and builds it at the given path. earlier_layout selects the looser
    // comparison and stays false for files that began with the current schema batch, whose text
    // must match the golden file exactly.
    struct Case {
        const char* shape;
        std::function<void(const std::filesystem::path&)> build;
        bool earlier_layout = false;
    } cases[] = {
        {"earlier layout", [](const auto& path) { write_raw(path, old_layout_sql()); }, true},
        {"half-migrated earlier layout",
         [](const auto& path) {
             // Some of the upgrade is already done here: two columns exist and the policy column
             // has its new name. Repeating those ALTER statements would be an error in SQLite, so
             // start-up has to get past work it finds done and still finish the rest.
             write_raw(path,
                       old_layout_sql() +
                           "ALTER TABLE resource_samples ADD COLUMN gpu_utilization_pct INTEGER;"
                           "ALTER TABLE latency_samples ADD COLUMN scene TEXT NOT NULL DEFAULT 'normal';"
                           "ALTER TABLE ai_sessions RENAME COLUMN mode TO probe_policy;");
         },
         true},
        {"schema batch without its upgrade steps", schema_batch_only},
        {"first release, before the cascade indexes",
         [](const auto& path) {
             schema_batch_only(path);
             write_raw(path, std::string(kUnversionedSteps));
         }},
        {"every step applied, no version",
         [](const auto& path) {
             schema_batch_only(path);
             write_raw(path, std::string(kUnversionedSteps) + std::string(kForeignKeyIndexes));
         }},
    };
    const std::string golden = golden_schema();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        test_support::TempDir temp;
        std::filesystem::create_directories(temp / "data");
        c.build(temp / "data" / "pathlyra.db");
        // Confirms the starting point. If a build step had set a version, start-up could skip the
        // very steps this case is meant to exercise.
        ASSERT_EQ(user_version((temp / "data" / "pathlyra.db").string()), "0");
        ManualClock clock(kStartMs);
        auto state = init_data_store(temp / "data", clock);
        ASSERT_TRUE(state.has_value()) << state.error();
        if (c.earlier_layout)
            EXPECT_EQ(without_positions_and_defaults(schema_lines((*state)->db_path)),
                      without_positions_and_defaults(golden));
        else
            EXPECT_EQ(schema_lines((*state)->db_path), golden);
        EXPECT_EQ(user_version((*state)->db_path), std::to_string(kSchemaVersion));
    }
}

TEST(SchemaVersion, HalfMigratedFileKeepsItsRowsAndRewritesOnlyRetiredPolicies) {
    test_support::TempDir temp;
    std::filesystem::create_directories(temp / "data");
    // The rename is in place but the old values are not yet rewritten. Start-up must therefore not
    // tie the rewrite to the rename succeeding, or the two retired policies would survive.
    write_raw(temp / "data" / "pathlyra.db",
              old_layout_sql() + "ALTER TABLE ai_sessions RENAME COLUMN mode TO probe_policy;");
    ManualClock clock(kStartMs);
    auto state = init_data_store(temp / "data", clock);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(
        test_support::sqlite_rows((*state)->db_path, "SELECT id, probe_policy FROM ai_sessions ORDER BY id"),
        (std::vector<std::vector<std::string>>{
            {"s-history", "smart"}, {"s-none", "none"}, {"s-realtime", "smart"}}));
    EXPECT_EQ(test_support::sqlite_rows((*state)->db_path, "SELECT target, scene FROM latency_samples"),
              (std::vector<std::vector<std::string>>{{"example.test", "normal"}}));
}

// Each step runs once: the policy rewrite is not repeated on a file that has passed it.
TEST_F(SchemaTest, StepsDoNotRunAgainOnAFileAtTheCurrentVersion) {
    // The row is written after the fixture's start has brought the file to the current version.
    // 'realtime' is a value the rewrite would replace, so finding it unchanged after another start
    // shows that the step was skipped.
    exec("INSERT INTO ai_sessions(id, probe_policy, created_at) VALUES ('later', 'realtime', " +
         std::to_string(kStartMs) + ")");
    ASSERT_TRUE(init_data_store(dir_ / "data", clock_).has_value());
    EXPECT_EQ(column("SELECT probe_policy FROM ai_sessions"), std::vector<std::string>{"realtime"});
}

TEST(SchemaVersion, FailedStepIsLoggedKeepsTheVersionBelowItAndIsRetriedAtTheNextOpen) {
    test_support::TempDir temp;
    ASSERT_TRUE(log::open_log(temp / "log"));
    std::filesystem::create_directories(temp / "data");
    const auto db = temp / "data" / "pathlyra.db";
    write_raw(db, std::string(kSettingsTableOfOurs) + "CREATE VIEW idx_latency_samples_run AS SELECT 1");
    ManualClock clock(kStartMs);
    auto first = init_data_store(temp / "data", clock);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Step 11 is the one blocked by the view, so the version stops at 10 even though later steps
    // succeed. Storing the newest number instead would hide the gap, and the next start would
    // never try step 11 again.
    EXPECT_EQ(user_version(db.string()), "10");
    // The steps after the failed one still ran.
    EXPECT_EQ(unindexed_foreign_keys(db.string()), std::vector<std::string>{"latency_samples.run_id"});

    // Removes the obstacle between the two starts. The log stays open across both, and the message
    // checked at the end was caused by the first.
    write_raw(db, "DROP VIEW idx_latency_samples_run");
    auto second = init_data_store(temp / "data", clock);
    log::close_log();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(user_version(db.string()), std::to_string(kSchemaVersion));
    EXPECT_EQ(schema_lines(db.string()), golden_schema());
    // The expected text holds the step number, its SQL and SQLite's own message, so renumbering
    // the step or rewording its statement means updating this string.
    EXPECT_NE(test_support::read_file(temp / "log" / std::string(log::kLogFileName))
                  .find("history migration 11 failed (CREATE INDEX IF NOT EXISTS idx_latency_samples_run ON "
                        "latency_samples(run_id)): there is already a table named idx_latency_samples_run"),
              std::string::npos);
}

// A file a newer version wrote is not ours to change: the start refuses it, saying so, and leaves its bytes.
TEST(SchemaVersion, FileOfANewerVersionIsRefusedUnchanged) {
    test_support::TempDir temp;
    std::filesystem::create_directories(temp / "data");
    const auto db = temp / "data" / "pathlyra.db";
    const std::string newer = std::to_string(kSchemaVersion + 1);
    ManualClock first_clock(kStartMs);
    ASSERT_TRUE(init_data_store(temp / "data", first_clock).has_value());
    // A later program dropped an index this one would make again.
    write_raw(db, "DROP INDEX idx_speed_results_run; PRAGMA user_version = " + newer);
    // Read once write_raw's connection is gone. In WAL mode recent changes may sit in the side
    // file until the last connection closes and copies them back, and only then do the main file's
    // bytes include the new version number.
    const std::string before = test_support::read_file(db);
    ManualClock clock(kStartMs);
    auto state = init_data_store(temp / "data", clock);
    ASSERT_FALSE(state.has_value());
    EXPECT_NE(state.error().find(kNewerFileClose), std::string::npos) << state.error();
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two binary
    // files.
    EXPECT_TRUE(test_support::read_file(db) == before) << "the file was changed";
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
    // Kept last because this query opens the file through SQLite itself, which can create the -wal
    // and -shm files whose absence was just checked.
    EXPECT_EQ(user_version(db.string()), newer);
}

// Rows that hang, directly or through another row, from the run and the AI session keyed $P.
const std::vector<std::pair<std::string, std::string>> kDependentRows = {
    {"live_snapshots",
     "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES ('$P', 1, 1, "
     "1)"},
    {"live_stream_metrics",
     "INSERT INTO live_stream_metrics(snapshot_id, ip, port, protocol, bitrate_kbps, stability_pct, "
     "duration_secs, total_packets, total_bytes) VALUES ((SELECT id FROM live_snapshots WHERE run_id = "
     "'$P'), "
     "'10.0.0.1', 1935, 'tcp', 1, 100, 1, 1, 1)"},
    {"resource_samples",
     "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
     "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('$P', 1, 1, 1, 1, 1, 1, 1, 1)"},
    {"latency_samples",
     "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('$P', 1, 'x', 1)"},
    {"speed_results", "INSERT INTO speed_results(run_id, ts_ms) VALUES ('$P', 1)"},
    {"route_trace_results", "INSERT INTO route_trace_results(run_id, ts_ms, target) VALUES ('$P', 1, 'x')"},
    {"route_trace_hops", "INSERT INTO route_trace_hops(run_id, hop_idx) VALUES ('$P', 1)"},
    {"route_probe_results",
     "INSERT INTO route_probe_results(run_id, ts_ms, target, paths_json) VALUES ('$P', 1, 'x', '[]')"},
    {"ai_messages", "INSERT INTO ai_messages(session_id, role, created_at) VALUES ('$P', 'user', 1)"},
};

// Deleting a run or a session takes every row that hangs from it, in every table with a foreign key, and
// no row of another run or session.
TEST_F(SchemaTest, DeletingARunOrSessionCascadesToEveryDependentRowAndNoOther) {
    // Ties the hand-written list to the real schema: a new table with a foreign key fails here
    // until it has an insert in kDependentRows.
    std::vector<std::string> listed;
    for (const auto& [table, insert] : kDependentRows) listed.push_back(table);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(column("SELECT DISTINCT m.name FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) "
                     "WHERE m.type = 'table' ORDER BY m.name"),
              listed)
        << "a table with a foreign key is missing from this test";

    for (std::string parent : {"gone", "kept"}) {
        // collection_runs is filled by position with nine values, so adding a column to that table
        // breaks this statement. The run and the session share one id, which lets a single $P
        // serve both kinds of child row.
        exec("INSERT INTO collection_runs VALUES ('" + parent +
             "', 'live', 'live', 'user_start', 'completed', 1, 1, NULL, NULL);"
             "INSERT INTO ai_sessions(id, created_at) VALUES ('" +
             parent + "', 1)");
        // Taken by value on purpose: the placeholder is replaced in the copy, and the template is
        // still intact for the second parent. The list order matters as well, since the
        // live_stream_metrics insert looks up the live_snapshots row made just before it.
        for (auto [table, insert] : kDependentRows) {
            for (auto at = insert.find("$P"); at != std::string::npos; at = insert.find("$P")) {
                insert.replace(at, 2, parent);
            }
            exec(insert);
        }
    }
    // One row for each parent makes 2 in each table, and 1 after the delete. A count of 2
    // afterwards would mean no cascade, and 0 would mean it reached the other parent's rows.
    // live_stream_metrics has no run id of its own, so its count proves the cascade through two
    // levels.
    for (const auto& [table, insert] : kDependentRows) ASSERT_EQ(count(table), 2) << table;
    exec("DELETE FROM collection_runs WHERE id = 'gone'; DELETE FROM ai_sessions WHERE id = 'gone'");
    for (const auto& [table, insert] : kDependentRows) EXPECT_EQ(count(table), 1) << table;
    EXPECT_EQ(column("PRAGMA foreign_key_check"), std::vector<std::string>{});

    // SQLite enforces foreign keys per connection and by default leaves them off. The refused
    // insert shows that the store's connections have enforcement turned on, without which the
    // cascades would not run either.
    auto connection = connect();
    auto orphan = connection.run(
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('gone', 1, 'x', 1)");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

TEST(OpenHistoryDb, ErrorsCarryTheirStepPrefix) {
    test_support::TempDir temp;
    const auto& dir = temp.path();
    // A folder where the file should be: the open is lazy, so the first pragma is what fails.
    std::filesystem::create_directories(dir / "busy.db");
    auto in_folder = open_history_db((dir / "busy.db").string());
    ASSERT_FALSE(in_folder.has_value());
    EXPECT_TRUE(in_folder.error().starts_with("failed to open sqlite db: ") ||
                in_folder.error().starts_with("failed to set journal_mode: "))
        << in_folder.error();
    // SQLite creates a missing file but not missing folders, so this fails in the open itself and
    // only one prefix is accepted.
    auto missing_parent = open_history_db((dir / "no" / "such" / "x.db").string());
    ASSERT_FALSE(missing_parent.has_value());
    EXPECT_TRUE(missing_parent.error().starts_with("failed to open sqlite db: ")) << missing_parent.error();
}

TEST(StoreStartup, FolderThatCannotBeCreatedFailsWithSystemText) {
    test_support::TempDir temp;
    const auto& dir = temp.path();
    std::ofstream(dir / "file") << "x";  // a file where a folder must go
    auto state = init_data_store(dir / "file" / "data");
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(state.error().starts_with("failed to create db directory: ")) << state.error();
}

// A history file that does not open fails the start with a text naming it and saying how to start afresh,
// and the file is left byte for byte as it was.
TEST(StoreStartup, ADamagedHistoryFileIsNamedAndLeftAsItIs) {
    test_support::TempDir temp;
    const auto db = temp / "healthy" / "pathlyra.db";
    ASSERT_TRUE(init_data_store(temp / "healthy").has_value());
    std::string damaged = test_support::read_file(db);
    // The overwrite below ends at byte 1100, so a file longer than 1200 bytes keeps its length and
    // only its content is damaged.
    ASSERT_GT(damaged.size(), 1200u);
    damaged.replace(100, 1000, std::string(1000, '\xFF'));  // the schema's own page, past the file header
    // The two cases fail differently: the run of 'x' lacks the SQLite header, while the damaged
    // copy keeps its first 100 bytes and so still looks like a database until its schema page is
    // read. The name also serves as the case's folder.
    const std::pair<std::string, std::string> cases[] = {
        {"not a database", std::string(8192, 'x')},
        {"damaged", damaged},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto folder = temp / name;
        std::filesystem::create_directories(folder);
        test_support::write_file(folder / "pathlyra.db", bytes);
        auto state = init_data_store(folder);
        ASSERT_FALSE(state.has_value());
        EXPECT_TRUE(state.error().starts_with("failed to open sqlite db: ")) << state.error();
        // The Chinese text says that the history file at this path cannot be opened, and the next
        // check looks for the advice to move it elsewhere. The full path and the quotation marks
        // around it are part of the match.
        EXPECT_NE(state.error().find("历史记录文件“" + (folder / "pathlyra.db").string() + "”无法打开"),
                  std::string::npos)
            << state.error();
        EXPECT_NE(state.error().find("移到别处"), std::string::npos) << state.error();
        EXPECT_TRUE(test_support::read_file(folder / "pathlyra.db") == bytes) << "the file was changed";
    }
}

TEST(StoreStartup, FailedFirstRetentionStillStartsAndSetsLastRetention) {
    test_support::TempDir temp;
    const auto& dir = temp.path();
    {
        ManualClock clock(kStartMs);
        ASSERT_TRUE(init_data_store(dir / "data", clock).has_value());
        auto connection = open_history_db((dir / "data" / "pathlyra.db").string());
        // The trigger aborts any delete on optical_results, and the row's timestamp of 1 ms is far
        // older than kStartMs, so a retention run has to try to delete it and fail.
        ASSERT_TRUE(connection
                        ->exec("CREATE TRIGGER no_cleanup BEFORE DELETE ON optical_results BEGIN "
                               "SELECT RAISE(ABORT, 'refused'); END;"
                               "INSERT INTO optical_results(ts_ms, status, raw_json) VALUES (1, 'ok', '{}')")
                        .has_value());
        // Proves that the set-up works: if retention succeeded here, the start below would not be
        // tested against a failure.
        ASSERT_FALSE(run_data_retention(DataStoreState((dir / "data" / "pathlyra.db").string()), kStartMs)
                         .has_value());
    }
    // Five milliseconds later than the first start, so the value checked below can only have been
    // set by this one.
    ManualClock clock(kStartMs + 5);
    auto state = init_data_store(dir / "data", clock);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ((*(*state)->write_tracker.lock())->last_retention_ms, kStartMs + 5);
}

}  // namespace
}  // namespace pathlyra::store::testing
