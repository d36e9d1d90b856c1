/*
 * Exercises the life of stored runs: how they get their ids, open, close and are closed after a
 * crash, and how retention and clearing delete them with their rows. Rows go in as plain SQL, with
 * `$T` where with_time() puts the time, and the tables are read back after the call under test.
 * Time comes from a test clock or an argument, so cutoffs are tested to the millisecond. SQL
 * triggers serve as probes that fail a chosen step or record a delete or insert. Deleting a run
 * also deletes its sample rows, and several set-ups rely on this.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include "store/retention.hpp"
#include "store/route_writers.hpp"
#include "store/runs.hpp"
#include "store/sample_writers.hpp"
#include "store/settings.hpp"
#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using Runs = StoreTest;
using Retention = StoreTest;

// Leaves the guarded value poisoned: the exception escapes while the guard is held, so the guard
// is destroyed during unwinding. The catch only keeps the exception from ending the test. Tests
// call it near their end, since nothing here undoes it.
template <class T>
void poison(Guarded<T>& guarded) {
    try {
        auto guard = guarded.lock();
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
}

constexpr std::int64_t kDayMs = 86'400'000;

// Puts `ms` in place of each `$T`, also inside quoted text, so 'run-$T' with 5 becomes 'run-5'.
// The search starts again from the front after each replacement; it ends because digits never
// contain the marker.
std::string with_time(std::string sql, std::int64_t ms) {
    for (auto at = sql.find("$T"); at != std::string::npos; at = sql.find("$T")) {
        sql.replace(at, 2, std::to_string(ms));
    }
    return sql;
}

TEST(SceneFromText, OnlyTheFourLettersOfLiveInAnyCaseAreLive) {
    for (std::string_view live : {"live", "LIVE", "Live", "lIvE"})
        EXPECT_EQ(scene_from_text(live), "live") << live;
    // Nothing is trimmed and no prefix is accepted: a space on either side, or one letter more or
    // less, makes the scene normal.
    for (std::string_view other : {"normal", "", " live", "live ", "lively", "liv", "Normal"}) {
        EXPECT_EQ(scene_from_text(other), "normal") << other;
    }
}

TEST_F(Runs, IdsCountAcrossModulesAndFallBackWhenPoisoned) {
    // The number at the end comes from one counter shared between modules, so 'speed' gets 2 after
    // 'live' got 1, and the ids differ even within the same millisecond.
    EXPECT_EQ(make_run_id(*state_, "live", 42), "run_live_42_1");
    EXPECT_EQ(make_run_id(*state_, "speed", 42), "run_speed_42_2");
    (*state_->write_tracker.lock())->run_seq = std::numeric_limits<std::uint64_t>::max();
    // With the counter at its highest value the id carries that value itself, 2^64 - 1, and does
    // not wrap round to 0.
    EXPECT_EQ(make_run_id(*state_, "x", 1), "run_x_1_18446744073709551615");
    // Once the tracker is poisoned, a run id still comes back, with 'fallback' in place of the
    // number, and the live module counts as due, so the throttle errs towards storing a row.
    poison(state_->write_tracker);
    EXPECT_EQ(make_run_id(*state_, "live", 7), "run_live_7_fallback");
    EXPECT_TRUE(is_module_write_due(*state_, "live", 0));
    mark_module_written(*state_, "live", 0);  // does nothing, does not throw
}

TEST_F(Runs, LiveRunOpensRunningAndClosesWithOrWithoutError) {
    // The scene is given as 'Live' and stored as 'live'. An open run has its end equal to its
    // start, which the 1 in the expected text stands for.
    auto live = create_live_run(*state_, "Live");
    ASSERT_TRUE(live.has_value()) << live.error();
    EXPECT_EQ(*live, "run_live_" + std::to_string(kStartMs) + "_1");
    EXPECT_EQ(
        column(
            "SELECT scene || ' ' || trigger || ' ' || status || ' ' || (started_at_ms = ended_at_ms) || ' ' "
            "|| IFNULL(config_json, 'NULL') FROM collection_runs"),
        std::vector<std::string>{"live user_start running 1 NULL"});
    // Only the live run sees the clock move, so it ends 5000 ms after its start, while the
    // resource run opens and closes in the same millisecond and gets 0.
    clock_.advance(5000);
    ASSERT_TRUE(close_live_run(*state_, *live, std::string("capture device lost")));
    auto resource = *create_resource_run(*state_, "normal");
    ASSERT_TRUE(close_resource_run(*state_, resource, std::nullopt));
    EXPECT_EQ(
        column("SELECT module || ' ' || status || ' ' || IFNULL(error_text, 'NULL') || ' ' || (ended_at_ms - "
               "started_at_ms) FROM collection_runs ORDER BY module"),
        (std::vector<std::string>{"live error capture device lost 5000", "resource completed NULL 0"}));
    // An id that matches no run is not an error: the close finds nothing to change and still
    // succeeds.
    EXPECT_TRUE(close_live_run(*state_, "no-such-run", std::nullopt).has_value());

    exec("CREATE TRIGGER no_close BEFORE UPDATE ON collection_runs BEGIN SELECT RAISE(ABORT, 'locked'); END");
    EXPECT_EQ(close_live_run(*state_, *live, std::nullopt).error(), "failed to finish live run: locked");
    EXPECT_EQ(close_resource_run(*state_, resource, std::nullopt).error(),
              "failed to finish resource run: locked");
    fail_inserts("collection_runs", "full");
    EXPECT_EQ(create_resource_run(*state_, "normal").error(), "failed to insert collection_run: full");
}

// Intervals other than the defaults, so that a hard-coded interval cannot pass; the cache is written
// directly, as a start-up leaves it, so that the throttle's own clamp to 1..60 s shows.
TEST_F(Runs, ThrottleUsesTheCachedIntervalsClampedAndSurvivesABackwardClock) {
    struct Case {
        DataPersistenceSettings settings;
        std::string_view module;
        std::int64_t last, now;
        bool due;
    };
    // The pairs are the live and the resource interval in seconds. `set` lies within the limits;
    // `beyond` must come out as 1 s for live and 60 s for resource.
    const DataPersistenceSettings set{3, 17}, beyond{0, 600};
    // The cases come in pairs around an interval: 16,999 ms after the last write is one short of
    // 17 s and not due, 17,000 ms is due. In the last case `now` lies 100,000 ms before the last
    // write, and the negative span counts as not due.
    const Case cases[] = {
        {set, "resource", 1'000'000, 1'016'999, false},
        {set, "resource", 1'000'000, 1'017'000, true},
        {set, "live", 1'000'000, 1'002'999, false},
        {set, "live", 1'000'000, 1'003'000, true},
        {set, "other", 1'000'000, 1'005'999, false},
        {set, "other", 1'000'000, 1'006'000, true},
        {set, "Live", 1'000'000, 1'005'999, false},  // names match with case: "Live" takes the 6 s default
        {set, "Live", 1'000'000, 1'006'000, true},
        {beyond, "live", 1'000'000, 1'000'999, false},
        {beyond, "live", 1'000'000, 1'001'000, true},
        {beyond, "resource", 1'000'000, 1'059'999, false},
        {beyond, "resource", 1'000'000, 1'060'000, true},
        {set, "resource", 1'000'000, 900'000, false},  // clock went back: not due until the interval after
    };
    for (const auto& c : cases) {
        **state_->persistence_settings.lock() = c.settings;
        // Replaces the module's last write time, so no case depends on the one before.
        mark_module_written(*state_, c.module, c.last);
        EXPECT_EQ(is_module_write_due(*state_, c.module, c.now), c.due)
            << c.module << " at " << c.now << " with " << c.settings.liveWriteIntervalSec << "/"
            << c.settings.resourceWriteIntervalSec;
    }
    EXPECT_TRUE(is_module_write_due(*state_, "never-written", 0));
}

// A start-up after a crash closes each run left running, ending it at its latest row in whichever table that
// row is, and touches no finished run; the next retention can then take it.
TEST_F(Runs, RunsLeftRunningAreClosedAtStartUpAtTheirLatestRow) {
    // Two hours before the test clock, so an end time taken from the clock would show.
    const std::int64_t start = kStartMs - 7'200'000;
    struct Case {
        std::string table, insert;  // a row of the run 'r' at the time $T
    };
    const std::vector<Case> cases = {
        {"live_snapshots",
         "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) "
         "VALUES ('r', $T, 1, 1)"},
        {"resource_samples",
         "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
         "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('r', $T, 1, 1, 1, 1, 1, 1, 1)"},
        {"latency_samples",
         "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('r', $T, 'x', 1)"},
        {"speed_results", "INSERT INTO speed_results(run_id, ts_ms) VALUES ('r', $T)"},
        {"route_trace_results",
         "INSERT INTO route_trace_results(run_id, ts_ms, target) VALUES ('r', $T, 'x')"},
        {"route_probe_results",
         "INSERT INTO route_probe_results(run_id, ts_ms, target, paths_json) VALUES ('r', $T, 'x', '[]')"},
    };
    const std::string running_run =
        "INSERT INTO collection_runs VALUES ('r', 'live', 'live', 'user_start', 'running', $T, $T, NULL, "
        "NULL)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Deleting the run takes its rows from the case before with it, so the id 'r' can be used
        // again with no old rows under it.
        exec("DELETE FROM collection_runs;" + with_time(running_run, start));
        // Every other table holds an older row of the run, this one the latest.
        for (const auto& other : cases) {
            // The decoys lie at start + 5 and the row under test at start + 60,000. Each of the
            // six tables has the latest row once, so a start-up that left one table out would give
            // start + 5 for it.
            if (&other != &c) exec(with_time(other.insert, start + 5));
        }
        exec(with_time(c.insert, start + 60'000));
        // Opens the same directory a second time, which is the start-up that closes runs; the
        // returned store is not needed, and the result is read through the fixture.
        ASSERT_TRUE(init_data_store(dir_ / "data", clock_).has_value());
        EXPECT_EQ(column("SELECT status || '|' || ended_at_ms || '|' || error_text FROM collection_runs"),
                  std::vector<std::string>{"error|" + std::to_string(start + 60'000) + "|" +
                                           std::string(kRunEndedUnexpectedlyText)});
    }

    // Three edge cases: 'empty' has no rows, 'early-row' has one at time 1, long before its start,
    // and 'done' is finished but has a row 9 ms after its end. Both running ones end at their
    // start, as the end never falls before it, and 'done' keeps its end and has no error text.
    exec(with_time(
        "DELETE FROM collection_runs;"
        "INSERT INTO collection_runs VALUES ('empty', 'resource', 'normal', 'user_start', 'running', $T, $T, "
        "NULL, NULL);"
        "INSERT INTO collection_runs VALUES ('early-row', 'resource', 'normal', 'user_start', 'running', $T, "
        "$T, NULL, NULL);"
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('early-row', 1, 1, 1, 1, 1, 1, 1, 1);"
        "INSERT INTO collection_runs VALUES ('done', 'live', 'live', 'user_start', 'completed', $T, $T, "
        "NULL, NULL);"
        "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES ('done', "
        "$T + 9, 1, 1)",
        start));
    ASSERT_TRUE(init_data_store(dir_ / "data", clock_).has_value());
    const std::string at_start = std::to_string(start);
    EXPECT_EQ(column("SELECT id || '|' || status || '|' || ended_at_ms || '|' || IFNULL(error_text, 'NULL') "
                     "FROM collection_runs ORDER BY id"),
              (std::vector<std::string>{
                  "done|completed|" + at_start + "|NULL",
                  "early-row|error|" + at_start + "|" + std::string(kRunEndedUnexpectedlyText),
                  "empty|error|" + at_start + "|" + std::string(kRunEndedUnexpectedlyText)}));

    // The cutoff becomes start + 1, so all three ends lie one millisecond too far back and the
    // runs go.
    ASSERT_TRUE(run_data_retention(*state_, start + kRawHorizonMs + 1));
    EXPECT_EQ(count("collection_runs"), 0);
}

// Rows at the cutoff stay and older ones go; a run older than the cutoff takes its newer rows with it,
// unless it is still running.
TEST_F(Retention, DeletesStrictlyOlderRowsAndKeepsRunningRuns) {
    const std::int64_t now = 40 * 86'400'000LL;
    const std::int64_t raw_cut = now - kRawHorizonMs;
    auto at = [](std::int64_t ms) { return std::to_string(ms); };
    // 'old-done' ended just before the cutoff, 'old-running' has equally old times but is still
    // open, and 'edge' ended exactly at the cutoff. The latency row under 'old-done' is 5 ms newer
    // than the cutoff, so its age alone would keep it.
    exec(
        "INSERT INTO collection_runs VALUES ('old-done', 'latency', 'normal', 'module_poll', 'completed', " +
        at(raw_cut - 1) + ", " + at(raw_cut - 1) +
        ", NULL, NULL);"
        "INSERT INTO collection_runs VALUES ('old-running', 'resource', 'normal', 'user_start', 'running', " +
        at(raw_cut - 1) + ", " + at(raw_cut - 1) +
        ", NULL, NULL);"
        "INSERT INTO collection_runs VALUES ('edge', 'route_trace_fast', 'normal', 'user_start', "
        "'completed', " +
        at(raw_cut) + ", " + at(raw_cut) +
        ", NULL, NULL);"
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('old-done', " +
        at(raw_cut + 5) +
        ", 'kept-by-age-but-run-goes', 1);"
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb,"
        " disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('old-running', " +
        at(raw_cut - 1) + ", 1, 1, 1, 1, 1, 1, 1), ('old-running', " + at(raw_cut) +
        ", 1, 1, 1, 1, 1, 1, 1);"
        "INSERT INTO route_trace_results(run_id, ts_ms, target) VALUES ('edge', " +
        at(raw_cut) +
        ", 'x');"
        "INSERT INTO optical_results(ts_ms, status, raw_json) VALUES (" +
        at(raw_cut - 1) + ", 'ok', '{}'), (" + at(raw_cut) +
        ", 'ok', '{}');"
        "INSERT INTO metric_agg_1m VALUES ('live', 'm', 0, " +
        at(now - kAggregateHorizonMs - 1) + ", 'h1', NULL, 1, NULL, NULL, NULL, NULL), ('live', 'm', 1, " +
        at(now - kAggregateHorizonMs) +
        ", 'h2', NULL, 1, NULL, NULL, NULL, NULL);"
        "INSERT INTO ai_sessions(id, created_at) VALUES ('old', " +
        at(now - kAiHorizonMs - 1) + "), ('edge', " + at(now - kAiHorizonMs) + ");");
    ASSERT_TRUE(run_data_retention(*state_, now));
    EXPECT_EQ(column("SELECT id FROM collection_runs ORDER BY id"),
              (std::vector<std::string>{"edge", "old-running"}));
    // Gone through its run, not through its age.
    EXPECT_EQ(count("latency_samples"), 0);
    // The run stays, but its row from one millisecond before the cutoff is deleted all the same.
    EXPECT_EQ(column("SELECT ts_ms FROM resource_samples"), std::vector<std::string>{at(raw_cut)});
    EXPECT_EQ(count("route_trace_results"), 1);
    EXPECT_EQ(count("optical_results"), 1);
    EXPECT_EQ(column("SELECT tags_hash FROM metric_agg_1m"), std::vector<std::string>{"h2"});
    EXPECT_EQ(column("SELECT id FROM ai_sessions"), std::vector<std::string>{"edge"});

    // The long-running capture can keep writing under its id.
    exec(
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb,"
        " disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('old-running', " +
        at(now) + ", 1, 1, 1, 1, 1, 1, 1)");
}

// For every table a horizon covers: the row at the cutoff stays and the one a millisecond older goes. Sample
// rows hang from a run that is still running since time 0, and result rows from runs that end now, so that
// no cascade takes them.
TEST_F(Retention, EveryCoveredTableKeepsTheRowAtItsCutoffAndLosesTheOneBefore) {
    const std::int64_t now = 40 * kDayMs;
    // Gives each row a run of its own, named after the row's time. The run started with the row
    // but ends at `now`, so retention keeps it and the row must go by its own age.
    const std::string run_ending_now =
        "INSERT INTO collection_runs VALUES ('run-$T', 'route_probe', 'normal', 'user_start', 'completed', "
        "$T, " +
        std::to_string(now) + ", NULL, NULL);";
    struct Case {
        std::string table;
        std::int64_t horizon;
        std::string insert;     // one row at the time $T
        std::string remaining;  // the time of each row left
    };
    // live_stream_metrics and route_trace_hops are given no time of their own, so their inserts
    // put $T into total_packets and timeout_count, from where `remaining` reads it back. Their
    // rows are judged by the snapshot or trace they belong to.
    const std::vector<Case> cases = {
        {"live_snapshots", kRawHorizonMs,
         "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES "
         "('anchor', $T, 1, 1)",
         "SELECT ts_ms FROM live_snapshots"},
        {"live_stream_metrics", kRawHorizonMs,
         "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES "
         "('anchor', $T, 1, 1);"
         "INSERT INTO live_stream_metrics(snapshot_id, ip, port, protocol, bitrate_kbps, stability_pct, "
         "duration_secs, total_packets, total_bytes) "
         "VALUES (last_insert_rowid(), 'ip', 1, 'tcp', 1, 1, 1, $T, 1)",
         "SELECT total_packets FROM live_stream_metrics"},
        {"resource_samples", kRawHorizonMs,
         "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
         "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('anchor', $T, 1, 1, 1, 1, 1, 1, 1)",
         "SELECT ts_ms FROM resource_samples"},
        {"latency_samples", kRawHorizonMs,
         "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('anchor', $T, 'x', 1)",
         "SELECT ts_ms FROM latency_samples"},
        {"speed_results", kRawHorizonMs, "INSERT INTO speed_results(run_id, ts_ms) VALUES ('anchor', $T)",
         "SELECT ts_ms FROM speed_results"},
        {"route_trace_results", kRawHorizonMs,
         run_ending_now + "INSERT INTO route_trace_results(run_id, ts_ms, target) VALUES ('run-$T', $T, 'x')",
         "SELECT ts_ms FROM route_trace_results"},
        {"route_trace_hops", kRawHorizonMs,
         run_ending_now +
             "INSERT INTO route_trace_results(run_id, ts_ms, target) VALUES ('run-$T', $T, 'x');"
             "INSERT INTO route_trace_hops(run_id, hop_idx, timeout_count) VALUES ('run-$T', 1, $T)",
         "SELECT timeout_count FROM route_trace_hops"},
        {"route_probe_results", kRawHorizonMs,
         run_ending_now + "INSERT INTO route_probe_results(run_id, ts_ms, target, paths_json) VALUES "
                          "('run-$T', $T, 'x', '[]')",
         "SELECT ts_ms FROM route_probe_results"},
        {"optical_results", kRawHorizonMs,
         "INSERT INTO optical_results(ts_ms, status, raw_json) VALUES ($T, 'ok', '{}')",
         "SELECT ts_ms FROM optical_results"},
        // A finished run is judged by its end, however long before that it started.
        {"collection_runs", kRawHorizonMs,
         "INSERT INTO collection_runs VALUES ('run-$T', 'live', 'live', 'user_start', 'completed', 0, $T, "
         "NULL, NULL)",
         "SELECT ended_at_ms FROM collection_runs WHERE id <> 'anchor'"},
        {"metric_agg_1m", kAggregateHorizonMs,
         "INSERT INTO metric_agg_1m VALUES ('live', 'm', 0, $T, 'h$T', NULL, 1, NULL, NULL, NULL, NULL)",
         "SELECT window_end_ms FROM metric_agg_1m"},
        {"ai_sessions", kAiHorizonMs, "INSERT INTO ai_sessions(id, created_at) VALUES ('s$T', $T)",
         "SELECT created_at FROM ai_sessions"},
        {"ai_messages", kAiHorizonMs,
         "INSERT INTO ai_sessions(id, created_at) VALUES ('s$T', $T);"
         "INSERT INTO ai_messages(session_id, role, created_at) VALUES ('s$T', 'user', $T)",
         "SELECT created_at FROM ai_messages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Empties what the case before left; samples go with their runs. 'anchor' started at time
        // 0 and is still running, so retention keeps it, and the samples under it are judged by
        // their own age.
        exec(
            "DELETE FROM collection_runs; DELETE FROM optical_results; DELETE FROM metric_agg_1m; "
            "DELETE FROM ai_sessions;"
            "INSERT INTO collection_runs VALUES ('anchor', 'live', 'live', 'user_start', 'running', 0, 0, "
            "NULL, NULL)");
        const std::int64_t cut = now - c.horizon;
        exec(with_time(c.insert, cut));
        exec(with_time(c.insert, cut - 1));
        // Both rows must be there first, or the one left afterwards would prove nothing.
        ASSERT_EQ(column(c.remaining).size(), 2u);
        ASSERT_TRUE(run_data_retention(*state_, now));
        EXPECT_EQ(column(c.remaining), std::vector<std::string>{std::to_string(cut)});
    }
}

// A capture longer than the horizon loses only its old rows; once it has ended, it goes whole when its end
// passes the cutoff.
TEST_F(Retention, LongRunKeepsItsFreshRowsUntilItsEndPasses) {
    const std::int64_t now = 40 * kDayMs;
    const std::int64_t start = now - 5 * kDayMs, end = now - 3'600'000;
    // with_time() fills in only the end of 'long'; the starts are joined as numbers. 'no-end' is
    // completed with a NULL end and started one millisecond before the cutoff, so it goes by its
    // start.
    exec(with_time(
        "INSERT INTO collection_runs VALUES ('long', 'resource', 'normal', 'user_start', 'completed', " +
            std::to_string(start) +
            ", $T, NULL, NULL);"
            "INSERT INTO collection_runs VALUES ('no-end', 'resource', 'normal', 'user_start', "
            "'completed', " +
            std::to_string(now - kRawHorizonMs - 1) + ", NULL, NULL, NULL);",
        end));
    // One row at the start, one a day old and one at the end: only the first is past the horizon.
    for (std::int64_t ts : {start, now - kDayMs, end}) {
        exec(with_time(
            "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
            "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('long', $T, 1, 1, 1, 1, 1, 1, 1)",
            ts));
    }
    ASSERT_TRUE(run_data_retention(*state_, now));
    // A finished run without an end is judged by its start.
    EXPECT_EQ(column("SELECT id FROM collection_runs"), std::vector<std::string>{"long"});
    EXPECT_EQ(column("SELECT ts_ms FROM resource_samples ORDER BY ts_ms"),
              (std::vector<std::string>{std::to_string(now - kDayMs), std::to_string(end)}));

    // Here the cutoff equals the run's end, which is not strictly older, so the run stays. One
    // millisecond later it goes, and its last sample with it.
    ASSERT_TRUE(run_data_retention(*state_, end + kRawHorizonMs));
    EXPECT_EQ(count("collection_runs"), 1);
    ASSERT_TRUE(run_data_retention(*state_, end + kRawHorizonMs + 1));
    EXPECT_EQ(count("collection_runs") + count("resource_samples"), 0);
}

TEST_F(Retention, ClockBeforeTheHorizonsDeletesNothing) {
    exec(
        "INSERT INTO ai_sessions(id, created_at) VALUES ('zero', 0);"
        "INSERT INTO optical_results(ts_ms, status, raw_json) VALUES (0, 'ok', '{}')");
    // The cutoff for raw rows would be -1, so the row at time 0 is not older than it.
    ASSERT_TRUE(run_data_retention(*state_, kRawHorizonMs - 1));
    EXPECT_EQ(count("ai_sessions") + count("optical_results"), 2);
}

TEST_F(Retention, FailedStepStopsTheRunWithItsTableName) {
    // The BEFORE DELETE trigger fires once for each row to be deleted, so the speed row at time 1
    // is needed to make that step fail. The latency and optical rows stand on either side of it in
    // the order of deletion.
    exec(
        "INSERT INTO speed_results(run_id, ts_ms) SELECT 'r', 0 WHERE 0;"
        "CREATE TRIGGER keep_speed BEFORE DELETE ON speed_results BEGIN SELECT RAISE(ABORT, 'kept'); END;"
        "INSERT INTO collection_runs VALUES ('r', 'speed', 'normal', 'module_poll', 'completed', 1, 1, NULL, "
        "NULL);"
        "INSERT INTO speed_results(run_id, ts_ms) VALUES ('r', 1);"
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) VALUES ('r', 1, 't', 1);"
        "INSERT INTO optical_results(ts_ms, status, raw_json) VALUES (1, 'ok', '{}')");
    auto result = run_data_retention(*state_, kStartMs);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cleanup speed_results failed: kept");
    EXPECT_EQ(count("latency_samples"), 0);  // the steps before it stay done
    EXPECT_EQ(count("optical_results"), 1);  // the steps after it did not run
}

// Many writers arriving together once the interval has passed start exactly one retention run.
TEST_F(Retention, ConcurrentWritersReserveOneRunPerInterval) {
    // Makes a retention visible: it deletes the old marker row from metric_agg_1m, and the trigger
    // notes each such delete. Without a marker a run leaves no trace, so one is added before each
    // stretch in which a run might come.
    exec(
        "CREATE TABLE retention_runs(n INTEGER);"
        "CREATE TRIGGER count_runs AFTER DELETE ON metric_agg_1m BEGIN INSERT INTO retention_runs VALUES "
        "(1); END;");
    auto add_marker = [&] {
        exec("INSERT INTO metric_agg_1m VALUES ('m', 'm', 0, 0, 'h', NULL, 1, NULL, NULL, NULL, NULL)");
    };
    add_marker();
    // Opening the store starts the interval: one millisecond short of it nothing runs, and the
    // next millisecond makes it due.
    clock_.advance(kRetentionIntervalMs - 1);
    maybe_run_retention(*state_);
    EXPECT_EQ(count("retention_runs"), 0);

    clock_.advance(1);
    constexpr int kWriters = 8;
    // Holds the threads until all eight have arrived, so that they ask for the retention as close
    // together as possible.
    std::barrier start(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&] {
            start.arrive_and_wait();
            maybe_run_retention(*state_);
        });
    }
    // The threads use `start` and the fixture by reference, so they must have ended before either
    // goes or the counts are read.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(count("retention_runs"), 1);
    EXPECT_EQ((*state_->write_tracker.lock())->last_retention_ms, kStartMs + kRetentionIntervalMs);

    add_marker();
    clock_.advance(kRetentionIntervalMs - 1);
    maybe_run_retention(*state_);
    EXPECT_EQ(count("retention_runs"), 1);
    poison(state_->write_tracker);
    // Now a retention is due and a marker is waiting, but with the tracker poisoned no run can be
    // reserved, so none starts.
    clock_.advance(kRetentionIntervalMs);
    maybe_run_retention(*state_);
    EXPECT_EQ(count("retention_runs"), 1);
}

// Every writer starts with the automatic retention, before its own rows and also when it then writes
// nothing; triggers record the order in which the retention's deletes and the writer's insert came.
TEST_F(Retention, EveryWriterRunsItBeforeWriting) {
    // The growing `seq` keeps the order of events. The delete of the marker row stands for the
    // retention.
    exec(
        "CREATE TABLE events(seq INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT);"
        "CREATE TRIGGER retention_ran AFTER DELETE ON metric_agg_1m BEGIN "
        "INSERT INTO events(what) VALUES ('retention'); END;");
    // One table for each writer, the one its result or sample row goes into. A trigger fires per
    // row, so the storing cases write a single row each.
    for (const char* table : {"optical_results", "speed_results", "latency_samples", "live_snapshots",
                              "resource_samples", "route_trace_results", "route_probe_results"}) {
        exec(std::string("CREATE TRIGGER wrote_") + table + " AFTER INSERT ON " + table +
             " BEGIN INSERT INTO events(what) VALUES ('write'); END;");
    }
    auto live_run = create_live_run(*state_, "live");
    auto resource_run = create_resource_run(*state_, "normal");
    ASSERT_TRUE(live_run && resource_run);
    const std::vector<records::LatencySiteResult> sites = {{"n", "a.test", 1, 1, 1, 1, 0, std::nullopt}};
    const std::vector<std::string> both = {"retention", "write"}, retention_only = {"retention"};

    struct Case {
        std::string writer;
        std::function<bool()> write;  // whether the call stored its rows
        std::vector<std::string> events;
    };
    // The default passed to value_or makes a failed call count against the case: false where rows
    // should be stored, true under the negation where the writer should succeed but store nothing.
    const std::vector<Case> cases = {
        {"optical", [&] { return insert_optical_result(*state_, {}, {}, "ok", {}, "{}").has_value(); }, both},
        {"speed",
         [&] {
             return save_speed_result(*state_, "normal", {1, 2, 3, 4}).value_or(false);
         },
         both},
        {"latency", [&] { return save_latency_samples(*state_, "normal", sites).value_or(false); }, both},
        {"empty latency", [&] { return !save_latency_samples(*state_, "normal", {}).value_or(true); },
         retention_only},
        {"live",
         [&] {
             return save_live_snapshot(*state_, *live_run, {kStartMs, 1, 0, {}}).value_or(false);
         },
         both},
        {"live not due",
         [&] {
             // Marks the module as written at this very moment, so the throttle holds the snapshot
             // back.
             mark_module_written(*state_, "live", clock_.now_ms());
             return !save_live_snapshot(*state_, *live_run, {kStartMs, 1, 0, {}}).value_or(true);
         },
         retention_only},
        {"resource",
         [&] {
             ResourceSampleRow sample{kStartMs, 1, 1, 1, 1, 1, 1, 1, {}, {}, std::nullopt, std::nullopt};
             return save_resource_sample(*state_, *resource_run, sample, false).value_or(false);
         },
         both},
        {"route trace",
         [&] {
             return save_route_trace_result(*state_, {"normal", "t", kStartMs, kStartMs, true, {}, {}})
                 .has_value();
         },
         both},
        {"route probe",
         [&] {
             return save_route_probe_result(
                        *state_, {"normal", "t", {}, kStartMs, kStartMs, 1, 1, true, "[]", {}, {}, {}})
                 .has_value();
         },
         both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        // A new marker for each case, as the retention of the case before has deleted the last
        // one.
        exec(
            "DELETE FROM events;"
            "INSERT INTO metric_agg_1m VALUES ('m', 'm', 0, 0, 'h', NULL, 1, NULL, NULL, NULL, NULL)");
        clock_.advance(kRetentionIntervalMs);
        EXPECT_TRUE(c.write());
        EXPECT_EQ(column("SELECT what FROM events ORDER BY seq"), c.events);
    }
}

// Rows of one table, picked by a condition.
struct Rows {
    std::string table;
    std::string where = "1";
};

// `module` is the name passed to the clearing. Rows in `emptied` must be gone afterwards, and at
// least one row must remain for each entry in `kept`.
struct ClearCase {
    std::string module;
    std::vector<Rows> emptied;
    std::vector<Rows> kept;
};

class Clearing : public StoreTest {
  public:
    // One run of every module with a row under it and an aggregate of its own, plus optical results, an AI
    // session with a message and an aggregate under the module name "ai".
    void fill() {
        // Tests fill the same store several times, so the old rows go first; the fixed ids would
        // collide otherwise.
        exec(
            "DELETE FROM collection_runs; DELETE FROM metric_agg_1m; DELETE FROM optical_results; "
            "DELETE FROM ai_sessions;");
        for (std::string module :
             {"live", "resource", "latency", "speed", "route_trace_fast", "route_probe", "ai"}) {
            exec(with_time("INSERT INTO metric_agg_1m VALUES ('" + module +
                               "', 'm', 0, $T, 'h', NULL, 1, NULL, NULL, NULL, NULL)",
                           kStartMs));
            // 'ai' has an aggregate but no run, so fill() leaves seven aggregates and six runs.
            if (module == "ai") continue;
            exec(with_time("INSERT INTO collection_runs VALUES ('run-" + module + "', '" + module +
                               "', 'normal', 'user_start', 'completed', $T, $T, NULL, NULL)",
                           kStartMs));
        }
        exec(with_time(
            "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) "
            "VALUES ('run-live', $T, 1, 1);"
            "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
            "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) "
            "VALUES ('run-resource', $T, 1, 1, 1, 1, 1, 1, 1);"
            "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms) "
            "VALUES ('run-latency', $T, 'x', 1);"
            "INSERT INTO speed_results(run_id, ts_ms) VALUES ('run-speed', $T);"
            "INSERT INTO route_trace_results(run_id, ts_ms, target) VALUES ('run-route_trace_fast', $T, 'x');"
            "INSERT INTO route_trace_hops(run_id, hop_idx) VALUES ('run-route_trace_fast', 1);"
            "INSERT INTO route_probe_results(run_id, ts_ms, target, paths_json) "
            "VALUES ('run-route_probe', $T, 'x', '[]');"
            "INSERT INTO optical_results(ts_ms, status, raw_json) VALUES ($T, 'ok', '{}');"
            "INSERT INTO ai_sessions(id, created_at) VALUES ('s', $T);"
            "INSERT INTO ai_messages(session_id, role, created_at) VALUES ('s', 'user', $T);",
            kStartMs));
    }
};

// Every row a case expects gone or kept is there before the clearing, so that no check passes on an empty
// table.
TEST_F(Clearing, EachModuleEmptiesItsOwnHistoryOnly) {
    // The name 'route_trace' covers two run modules, route_trace_fast and route_probe, and so
    // three tables. The conditions split a shared table such as metric_agg_1m into the module's
    // own rows, which go, and the rest, which stay.
    const std::vector<ClearCase> cases = {
        {"live",
         {{"live_snapshots"}, {"collection_runs", "module = 'live'"}, {"metric_agg_1m", "module = 'live'"}},
         {{"latency_samples"}, {"optical_results"}, {"ai_messages"}, {"metric_agg_1m", "module <> 'live'"}}},
        {"resource",
         {{"resource_samples"}, {"metric_agg_1m", "module = 'resource'"}},
         {{"live_snapshots"}, {"metric_agg_1m", "module <> 'resource'"}}},
        {"latency",
         {{"latency_samples"}, {"metric_agg_1m", "module = 'latency'"}},
         {{"live_snapshots"}, {"route_trace_results"}, {"metric_agg_1m", "module <> 'latency'"}}},
        {"speed",
         {{"speed_results"}, {"collection_runs", "module = 'speed'"}, {"metric_agg_1m", "module = 'speed'"}},
         {{"collection_runs", "module <> 'speed'"}, {"metric_agg_1m", "module <> 'speed'"}}},
        {"route_trace",
         {{"route_trace_results"}, {"route_trace_hops"}, {"route_probe_results"}},
         {{"latency_samples"}, {"live_snapshots"}, {"metric_agg_1m"}}},
        {"optical", {{"optical_results"}}, {{"collection_runs"}, {"ai_sessions"}, {"metric_agg_1m"}}},
        // The AI history is its sessions alone; aggregates, even under the name "ai", stay.
        {"ai",
         {{"ai_sessions"}, {"ai_messages"}},
         {{"collection_runs"}, {"optical_results"}, {"metric_agg_1m", "module = 'ai'"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        fill();
        for (const auto& rows : c.emptied) ASSERT_GT(count(rows.table, rows.where), 0) << rows.table;
        for (const auto& rows : c.kept) ASSERT_GT(count(rows.table, rows.where), 0) << rows.table;
        ASSERT_TRUE(clear_module_history(*state_, c.module));
        for (const auto& rows : c.emptied) EXPECT_EQ(count(rows.table, rows.where), 0) << rows.table;
        for (const auto& rows : c.kept) EXPECT_GT(count(rows.table, rows.where), 0) << rows.table;
    }
}

TEST_F(Clearing, UnknownModuleDeletesNothing) {
    fill();
    // Names match exactly and with case. 'route_trace_fast' is the module of a stored run but no
    // name for clearing, so it is refused like the rest.
    for (std::string name : {"Live", "trace", "route_trace_fast", ""}) {
        auto result = clear_module_history(*state_, name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "unknown module: " + name);
    }
    EXPECT_EQ(count("collection_runs"), 6);
}

TEST_F(Clearing, ClearAllTakesFastTracesAndKeepsSettings) {
    fill();
    ASSERT_TRUE(clear_all_history(*state_));
    for (const char* table : {"collection_runs", "metric_agg_1m", "ai_sessions", "ai_messages",
                              "optical_results", "route_trace_hops"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_EQ(count("app_settings"), 2);

    exec(
        "CREATE TRIGGER keep_aggregates BEFORE DELETE ON metric_agg_1m BEGIN SELECT RAISE(ABORT, 'held'); "
        "END");
    // This must come while the aggregates are still empty: fill() deletes from that table, and
    // with a row in it the new trigger would abort the fill itself.
    fill();
    EXPECT_EQ(clear_all_history(*state_).error(), "failed to clear aggregates: held");
    // The steps run one after another without a common rollback: the runs were cleared before the
    // aggregates failed and stay gone, while the AI sessions come later and are untouched.
    EXPECT_EQ(count("collection_runs"), 0);
    EXPECT_EQ(count("ai_sessions"), 1);
    EXPECT_EQ(clear_module_history(*state_, "latency").error(), "failed to clear latency aggregates: held");
}

// A capture still running when its module is cleared keeps its run, so that its next snapshot is still
// stored; what it wrote before the clearing goes with everything else.
TEST_F(Clearing, OpenRunKeepsItsRowAndTakesLaterSamples) {
    // The unary plus turns each lambda into a plain function pointer, which gives both the same
    // type; a braced list of two different lambda types could not be looped over.
    for (auto clear : {+[](const DataStoreState& state) { return clear_module_history(state, "live"); },
                       +[](const DataStoreState& state) { return clear_all_history(state); }}) {
        fill();
        // This run has no end yet and its status is 'running', unlike 'run-live' from fill(),
        // which is completed and must go.
        exec(with_time(
            "INSERT INTO collection_runs VALUES ('open-live', 'live', 'live', 'user_start', 'running', "
            "$T, NULL, NULL, NULL);"
            "INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) "
            "VALUES ('open-live', $T, 1, 1);",
            kStartMs));
        ASSERT_TRUE(clear(*state_));
        EXPECT_EQ(count("collection_runs", "module = 'live'"), 1);
        EXPECT_EQ(count("collection_runs", "id = 'open-live'"), 1);
        EXPECT_EQ(count("live_snapshots"), 0);
        // The snapshot names 'open-live' as its run, so this insert needs the run row that the
        // clearing left in place.
        exec(
            with_time("INSERT INTO live_snapshots(run_id, ts_ms, total_bitrate_kbps, active_target_count) "
                      "VALUES ('open-live', $T, 2, 1);",
                      kStartMs));
        EXPECT_EQ(count("live_snapshots", "run_id = 'open-live'"), 1);
    }
}

}  // namespace
}  // namespace pathlyra::store::testing
