/*
 * Checks that a route trace or probe is stored as one unit: a run in collection_runs, its result
 * row and, for a trace, its hops. Each test hands a finished outcome to a writer and reads the
 * tables back as joined text. Triggers that make an insert fail show that a failure at any of the
 * steps leaves nothing behind.
 */
#include "store/route_writers.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace pathlyra::store::testing {
namespace {

using RouteWriters = StoreTest;

// A finished trace of two hops. The quotes in the target test the escaping in the stored JSON, and
// the second hop timed out, so it has no samples and three timeouts.
RouteTraceOutcome trace(std::int64_t start, std::int64_t end) {
    return {.scene = "normal",
            .target = R"(host "quoted")",
            .start_ms = start,
            .end_ms = end,
            .reached = true,
            .hops = {{1, "192.168.1.1", {12.0, 11.5, 13.25}, 12.25, 0, "ok"}, {2, "*", {}, 0, 3, "timeout"}},
            .error = std::nullopt};
}

TEST_F(RouteWriters, TraceStoresRunResultAndHopsUnderItsStartTime) {
    // One minute before the test clock's time, so that the run id and ts_ms show the trace's own
    // start and not the moment of saving.
    const std::int64_t start = kStartMs - 60'000;
    auto saved = save_route_trace_result(*state_, trace(start, start + 4'500));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, "run_route_trace_fast_" + std::to_string(start) + "_1");
    EXPECT_EQ(
        column("SELECT module || '|' || trigger || '|' || status || '|' || config_json FROM collection_runs"),
        std::vector<std::string>{
            R"(route_trace_fast|user_start|completed|{"mode":"fast","target":"host \"quoted\""})"});
    EXPECT_EQ(column("SELECT ts_ms || '|' || total_hops || '|' || reached || '|' || duration_ms FROM "
                     "route_trace_results"),
              std::vector<std::string>{std::to_string(start) + "|2|1|4500"});
    EXPECT_EQ(column("SELECT hop_idx || '|' || rtt_samples_json || '|' || timeout_count FROM "
                     "route_trace_hops ORDER BY "
                     "hop_idx"),
              (std::vector<std::string>{"1|[12.0,11.5,13.25]|0", "2|[]|3"}));
}

TEST_F(RouteWriters, TraceWithErrorOrBackwardTimesOrNoHops) {
    // The end lies a second before the start; the stored duration is 0, not -1000. The error alone
    // makes the status 'error', although `reached` is still true.
    auto failed = trace(2000, 1000);
    failed.error = "tool exited";
    failed.hops.clear();
    ASSERT_TRUE(save_route_trace_result(*state_, failed).has_value());
    EXPECT_EQ(column("SELECT status || '|' || error_text FROM collection_runs"),
              std::vector<std::string>{"error|tool exited"});
    EXPECT_EQ(column("SELECT duration_ms || '|' || total_hops FROM route_trace_results"),
              std::vector<std::string>{"0|0"});
    EXPECT_EQ(count("route_trace_hops"), 0);
}

// A failure at any step of a route write leaves none of its rows.
TEST_F(RouteWriters, FailureAtAnyStepRollsBackTheWholeRun) {
    RouteProbeOutcome probe{.scene = "normal",
                            .target = "t",
                            .dest_ip = "198.51.100.7",
                            .start_ms = kStartMs,
                            .end_ms = kStartMs + 10,
                            .paths_count = 8,
                            .unique_paths = 2,
                            .reached = true,
                            .paths_json = "[]",
                            .anomalies_json = std::nullopt,
                            .stats = {80.5, 60.0, 7, 1},
                            .error = std::nullopt};
    struct Case {
        std::string table, when, expected;
        bool probe;
    };
    // `when` is the trigger's condition, and 1 is true for any row. The hop trigger waits for hop
    // 2, so hop 1 is already inserted and must be rolled back too.
    const Case cases[] = {
        {"collection_runs", "1", "failed to insert collection_run: injected", false},
        {"route_trace_results", "1", "failed to insert route_trace_results: injected", false},
        {"route_trace_hops", "NEW.hop_idx = 2", "failed to insert route_trace_hops: injected", false},
        {"route_probe_results", "1", "failed to insert route_probe_results: injected", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        fail_inserts(c.table, "injected", c.when);
        auto result =
            c.probe ? save_route_probe_result(*state_, probe) : save_route_trace_result(*state_, trace(1, 2));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        for (const char* table :
             {"collection_runs", "route_trace_results", "route_trace_hops", "route_probe_results"}) {
            EXPECT_EQ(count(table), 0) << table;
        }
        // The next case must fail at its own table, not at this one.
        exec("DROP TRIGGER fail_" + c.table);
    }
    // With the triggers gone the same outcome is stored, so the failures above came from them and
    // not from the data.
    auto saved = save_route_probe_result(*state_, probe);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(
        column(
            "SELECT dest_ip || '|' || paths_count || '|' || unique_paths || '|' || avg_quality_score || '|' "
            "|| "
            "stable_paths || '|' || unstable_paths || '|' || IFNULL(anomalies_json, 'NULL') || '|' || ts_ms "
            "FROM route_probe_results"),
        std::vector<std::string>{"198.51.100.7|8|2|80.5|7|1|NULL|" + std::to_string(kStartMs)});
    EXPECT_EQ(column("SELECT config_json FROM collection_runs WHERE module = 'route_probe'"),
              std::vector<std::string>{R"({"mode":"precise","target":"t"})"});
}

}  // namespace
}  // namespace pathlyra::store::testing
