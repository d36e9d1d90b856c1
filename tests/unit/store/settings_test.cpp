/*
 * Checks how the settings rows in app_settings and the caches inside the store state stay in step.
 * Start-up reads each stored row, or writes a default for those that have one, and fills the
 * cache; a save clamps the value, writes the row and only then changes the cache. The start-up
 * tests alter rows through SQL, open the same folder again with init_data_store and compare the
 * new state's cache with the row. Rows are compared as exact text, so key order and number format
 * matter as much as the values.
 */
#include "store/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using Settings = StoreTest;

// The row exactly as it is written, with 50.0 and not 50. The tests below also cut variants out of
// this text by searching for a field, so a changed field here must be changed in those searches
// too.
constexpr std::string_view kDefaultProbeText =
    R"({"target":"","destPort":63879,"srcPortStart":20161,"srcPortCount":8,"maxHops":30,"probesPerHop":3,)"
    R"("fastTimeoutMs":1200,"lossThresholdPct":50.0,"perHopLatencyThresholdMs":200.0,"latencyRefMs":500.0,)"
    R"("alpha":0.5,"beta":0.5})";

// The key is pasted into the SQL, so it must hold no single quote. A row that is absent comes back
// as a marker text, which makes a failed comparison tell it apart from a row with an empty value.
std::string setting_row(StoreTest& test, std::string_view key) {
    auto rows = test.column("SELECT value_json FROM app_settings WHERE key = '" + std::string(key) + "'");
    return rows.empty() ? "<missing>" : rows[0];
}

TEST_F(Settings, FreshDatabaseGetsPersistenceAndProbeDefaultsOnly) {
    EXPECT_EQ(setting_row(*this, kPersistenceSettingsKey),
              R"({"liveWriteIntervalSec":10,"resourceWriteIntervalSec":6})");
    EXPECT_EQ(setting_row(*this, kRouteProbeSettingsKey), kDefaultProbeText);
    // Two rows, not three: the preset overrides get no row until they are first saved, and their
    // cache starts empty.
    EXPECT_EQ(count("app_settings"), 2);
    EXPECT_EQ(get_cached_persistence_settings(*state_), (DataPersistenceSettings{10, 6}));
    EXPECT_EQ(get_cached_route_probe_settings(*state_), route::RouteProbeSettings{});
    EXPECT_TRUE(get_cached_live_preset_overrides(*state_).empty());
}

// What start-up makes of each stored persistence document: readable rows are clamped in memory only,
// unreadable ones are overwritten with the defaults.
TEST_F(Settings, StartupReadsClampsOrRepairsThePersistenceRow) {
    // The cache and the row are expected separately because they differ after clamping: the row
    // keeps what was stored while the cache holds the value in range.
    struct Case {
        std::string stored;
        DataPersistenceSettings cached;
        std::string row_after;
    };
    const std::string defaults = R"({"liveWriteIntervalSec":10,"resourceWriteIntervalSec":6})";
    // In the first case 0 rises to 1 and 600 falls to 60. The second shows that key order and an
    // unknown key do not matter. The last four are unreadable as a whole: a missing field, a
    // negative number, 5.0 where a whole number is needed, and text that is no JSON. One bad field
    // discards the good one too, so the 5 in the third case is lost and 10 is used.
    std::vector<Case> cases = {
        {R"({"liveWriteIntervalSec":0,"resourceWriteIntervalSec":600})",
         {1, 60},
         R"({"liveWriteIntervalSec":0,"resourceWriteIntervalSec":600})"},
        {R"({"resourceWriteIntervalSec":30,"extra":true,"liveWriteIntervalSec":20})",
         {20, 30},
         R"({"resourceWriteIntervalSec":30,"extra":true,"liveWriteIntervalSec":20})"},
        {R"({"liveWriteIntervalSec":5})", {10, 6}, defaults},
        {R"({"liveWriteIntervalSec":-1,"resourceWriteIntervalSec":6})", {10, 6}, defaults},
        {R"({"liveWriteIntervalSec":5.0,"resourceWriteIntervalSec":6})", {10, 6}, defaults},
        {"not json", {10, 6}, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto connection = connect();
        // An UPDATE changes nothing when the row is absent, so each case relies on the one before
        // having left a row behind, its own or the repaired one.
        ASSERT_TRUE(connection.run("UPDATE app_settings SET value_json = ?1 WHERE key = ?2", c.stored,
                                   kPersistenceSettingsKey));
        // The reopened state has its own cache, filled from the row just changed; the fixture's
        // state_ still holds what it read earlier and would prove nothing here.
        auto reopened = init_data_store(dir_ / "data", clock_);
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        EXPECT_EQ(get_cached_persistence_settings(**reopened), c.cached);
        EXPECT_EQ(setting_row(*this, kPersistenceSettingsKey), c.row_after);
    }
}

TEST_F(Settings, StartupRepairsProbeRowAndNormalisesAReadableOne) {
    // Valid JSON of the wrong shape counts as unreadable, just like text that does not parse.
    exec("UPDATE app_settings SET value_json = '[1,2,3]' WHERE key = 'route_probe_settings'");
    ASSERT_TRUE(init_data_store(dir_ / "data", clock_).has_value());
    EXPECT_EQ(setting_row(*this, kRouteProbeSettingsKey), kDefaultProbeText);

    std::string stored = std::string(kDefaultProbeText);
    // 12 is the length of "maxHops":30 with its quotes, so just that field is swapped. The stored
    // 99 is then cached as 64 while the row keeps 99.
    stored.replace(stored.find("\"maxHops\":30"), 12, "\"maxHops\":99");
    auto connection = connect();
    ASSERT_TRUE(
        connection.run("UPDATE app_settings SET value_json = ?1 WHERE key = 'route_probe_settings'", stored));
    auto reopened = init_data_store(dir_ / "data", clock_);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(get_cached_route_probe_settings(**reopened).maxHops, 64u);
    EXPECT_EQ(setting_row(*this, kRouteProbeSettingsKey), stored);
}

TEST_F(Settings, StartupFailsWhenTheDefaultsCannotBeWritten) {
    // The rows are deleted first so that start-up has to insert its defaults and runs into the
    // trigger, whose message ends up behind the store's own prefix.
    exec(
        "DELETE FROM app_settings; CREATE TRIGGER no_settings BEFORE INSERT ON app_settings BEGIN "
        "SELECT RAISE(ABORT, 'read-only settings'); END");
    auto reopened = init_data_store(dir_ / "data", clock_);
    ASSERT_FALSE(reopened.has_value());
    EXPECT_EQ(reopened.error(), "failed to insert default settings: read-only settings");
}

// Another program opening the same history file stores its row between this start-up's read and write
// (played by a trigger that inserts the row just before this start-up's own insert): its row stands and
// is the one cached.
TEST_F(Settings, StartupKeepsARowAnotherProgramStoredFirst) {
    std::string others_row(kDefaultProbeText);
    // 11 is the length of "target":"" with both pairs of quotes. The new text must hold no single
    // quote, since it is pasted into the trigger below.
    others_row.replace(others_row.find(R"("target":"")"), 11, R"("target":"other.example")");
    // The WHEN clause leaves the persistence row alone. SQLite does not fire a trigger again from
    // its own insert by default, so the inner insert runs once and start-up's insert then meets a
    // key already taken.
    exec("DELETE FROM app_settings WHERE key = '" + std::string(kRouteProbeSettingsKey) +
         "'; CREATE TRIGGER other_program BEFORE INSERT ON app_settings WHEN NEW.key = '" +
         std::string(kRouteProbeSettingsKey) +
         "' BEGIN INSERT INTO app_settings(key, value_json) VALUES (NEW.key, '" + others_row + "'); END");
    auto reopened = init_data_store(dir_ / "data", clock_);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(get_cached_route_probe_settings(**reopened).target, "other.example");
    EXPECT_EQ(setting_row(*this, kRouteProbeSettingsKey), others_row);
}

// Programs started at the same moment on a history file that does not exist yet all start.
TEST(SettingsStartup, ProgramsStartingTogetherOnANewFileAllStart) {
    // Each round needs a new folder, because the race to create the file exists only while there
    // is none.
    for (int round = 0; round < 10; ++round) {
        test_support::TempDir folder;
        ManualClock clock(kStartMs);
        constexpr int kPrograms = 6;
        // Each thread writes only its own slot, so no lock is needed; the slots are read after
        // every thread has been joined.
        std::vector<std::string> failures(kPrograms);
        // A starting gate: each thread counts itself off and spins until the count is zero, so the
        // six calls to init_data_store begin as close together as possible.
        std::atomic<int> waiting{kPrograms};
        std::vector<std::thread> programs;
        for (int i = 0; i < kPrograms; ++i) {
            programs.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                auto opened = init_data_store(folder.path() / "data", clock);
                if (!opened) failures[i] = opened.error();
            });
        }
        for (auto& program : programs) program.join();
        for (const auto& failure : failures) EXPECT_EQ(failure, "") << "round " << round;
    }
}

TEST_F(Settings, SavesClampWriteThenCacheAndAFailedSaveKeepsBoth) {
    auto saved = set_data_persistence_settings(*state_, {0, 61});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, (DataPersistenceSettings{1, 60}));
    EXPECT_EQ(get_cached_persistence_settings(*state_), *saved);
    EXPECT_EQ(setting_row(*this, kPersistenceSettingsKey),
              R"({"liveWriteIntervalSec":1,"resourceWriteIntervalSec":60})");

    // The row exists by now, so a save has to update it and is stopped here. The cache must still
    // hold 1 and 60 afterwards, which shows it is not touched before the write succeeds.
    exec("CREATE TRIGGER frozen BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'frozen'); END");
    auto refused = set_data_persistence_settings(*state_, {30, 30});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "failed to save settings: frozen");
    EXPECT_EQ(get_cached_persistence_settings(*state_), (DataPersistenceSettings{1, 60}));

    route::RouteProbeSettings probe;
    probe.alpha = 0.7;
    auto probe_refused = set_route_probe_settings(*state_, probe);
    ASSERT_FALSE(probe_refused.has_value());
    EXPECT_EQ(probe_refused.error(), "failed to save probe settings: frozen");
    EXPECT_EQ(get_cached_route_probe_settings(*state_), route::RouteProbeSettings{});
}

TEST_F(Settings, PoisonedCachesFallBackAndSavesStillWriteTheRow) {
    // Throws while the guard is held, so the lock is released by unwinding and the value counts as
    // poisoned from then on.
    auto poison = [](auto& guarded) {
        try {
            auto guard = guarded.lock();
            throw std::runtime_error("inside");
        } catch (const std::runtime_error&) {
        }
    };
    // Values other than the defaults are saved first; otherwise the fallback to 10 and 6 could not
    // be told from a normal read.
    ASSERT_TRUE(set_data_persistence_settings(*state_, {20, 20}).has_value());
    poison(state_->persistence_settings);
    poison(state_->preset_overrides);
    EXPECT_EQ(get_cached_persistence_settings(*state_), (DataPersistenceSettings{10, 6}));
    // The save reports success although the cache stays unusable: the row is what counts, and the
    // reader keeps answering with an empty set.
    auto saved = save_live_preset_overrides(*state_, {{"douyin", {"a.exe"}}});
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(get_cached_live_preset_overrides(*state_).empty());
    EXPECT_EQ(setting_row(*this, kLivePresetOverridesKey), R"({"customProcessNames":{"douyin":["a.exe"]}})");
}

TEST_F(Settings, PresetOverridesAreTrimmedAndEmptyPresetsDropped) {
    // The full-width space U+3000 is trimmed like an ordinary one. In "b" the blank name goes and
    // the two equal names both stay, as duplicates are not merged; "a" has no name left, so the
    // whole preset goes.
    auto saved =
        save_live_preset_overrides(*state_, {{"b", {"  obs64.exe\u3000", "   ", "obs64.exe"}}, {"a", {""}}});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    PresetProcessNames expected = {{"b", {"obs64.exe", "obs64.exe"}}};
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(get_cached_live_preset_overrides(*state_), expected);
    EXPECT_EQ(setting_row(*this, kLivePresetOverridesKey),
              R"({"customProcessNames":{"b":["obs64.exe","obs64.exe"]}})");
    auto reopened = init_data_store(dir_ / "data", clock_);
    EXPECT_EQ(get_cached_live_preset_overrides(**reopened), expected);
}

TEST_F(Settings, AiSettingsRowDropsAddressAndKey) {
    auto empty = load_ai_settings_row(*state_);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, json::Json::object());

    // The two fields are taken out before the write, and the rest is stored with its keys in
    // sorted order, so model comes before temperature.
    ASSERT_TRUE(
        save_ai_settings_row(*state_, R"({"temperature":0.2,"apiUrl":"http://x","apiKey":"k","model":"m"})"));
    EXPECT_EQ(setting_row(*this, "ai_settings"), R"({"model":"m","temperature":0.2})");
    // Only fields at the top level of an object are dropped; an array is stored as it is, even
    // with an apiKey inside one of its elements.
    ASSERT_TRUE(save_ai_settings_row(*state_, R"([1,{"apiKey":"nested stays"}])"));
    EXPECT_EQ(json::dump(*load_ai_settings_row(*state_)), R"([1,{"apiKey":"nested stays"}])");

    EXPECT_FALSE(save_ai_settings_row(*state_, "{").has_value());
    // A row that holds no JSON is read as null, for the load to take the defaults: the store itself read
    // well.
    exec("UPDATE app_settings SET value_json = 'oops' WHERE key = 'ai_settings'");
    auto unreadable = load_ai_settings_row(*state_);
    ASSERT_TRUE(unreadable.has_value()) << unreadable.error();
    EXPECT_EQ(*unreadable, json::Json());
}

// The AI service's address and key never reach the database file or its write-ahead log.
TEST_F(Settings, AiSecretsNeverReachTheFileOrTheLog) {
    const std::string secret = "sk-SECRET-7f3a9c-never-on-disk";
    const std::string address = "https://secret-host.invalid/v1";
    ASSERT_TRUE(save_ai_settings_row(
        *state_, R"({"apiKey":")" + secret + R"(","apiUrl":")" + address + R"(","maxTokens":512})"));
    // The second save replaces the row of the first, so the scan below also covers a row that was
    // written over.
    ASSERT_TRUE(save_ai_settings_row(*state_, R"({"apiKey":")" + secret + R"("})"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::ifstream file(state_->db_path + suffix, std::ios::binary);
        if (!file) continue;
        // The raw bytes are searched, not the rows, because SQLite may keep old content in free
        // pages and in the log where no query shows it.
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const std::string& needle : {secret, address}) {
            EXPECT_EQ(bytes.find(needle), std::string::npos) << needle << " found in pathlyra.db" << suffix;
        }
    }
}

}  // namespace
}  // namespace pathlyra::store::testing
