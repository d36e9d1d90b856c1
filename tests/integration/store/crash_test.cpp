// A writer killed at any moment leaves a sound file: every run it stored is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "store/history_db.hpp"
#include "store/route_writers.hpp"
#include "store/sample_writers.hpp"
#include "store/store_startup.hpp"

namespace pathlyra::store {
namespace {

constexpr int kSites = 200;
constexpr std::uint32_t kHops = 64;

[[noreturn]] void write_forever(const std::filesystem::path& data_dir) {
    auto state = init_data_store(data_dir);
    if (!state) _exit(2);
    // Many rows per call, so that a kill often lands between two statements of one call.
    std::vector<records::LatencySiteResult> sites(kSites);
    for (int i = 0; i < kSites; ++i)
        sites[i] = {"s", "site" + std::to_string(i) + ".test", 10, 9, 11, 1, 0, 2.5};
    RouteTraceOutcome trace{"normal", "t.test", 0, 10, true, {}, std::nullopt};
    for (std::uint32_t hop = 1; hop <= kHops; ++hop)
        trace.hops.push_back({hop, "10.0.0.1", {1, 2, 3}, 2, 0, "ok"});
    for (std::int64_t i = 0;; ++i) {
        (void)save_latency_samples(**state, "normal", sites);
        (void)save_speed_result(**state, "normal", {90, 30, 0, 0});
        trace.start_ms = (*state)->now_ms() + i;
        trace.end_ms = trace.start_ms + 10;
        (void)save_route_trace_result(**state, trace);
    }
}

std::vector<std::string> column(Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    std::vector<std::string> values;
    while (statement && *statement->step() == StepResult::Row) values.push_back(*statement->text(0));
    return values;
}

TEST(StoreCrash, KilledWriterNeverLeavesAHalfWrittenRun) {
    auto dir = std::filesystem::temp_directory_path() / ("pathlyra-crash-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(init_data_store(dir).has_value());
    std::mt19937 random(std::random_device{}());
    // Wide enough that a slow (sanitised, loaded) child still gets some calls done in most rounds.
    std::uniform_int_distribution<int> delay_ms(5, 250);
    int rounds_with_runs = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_forever(dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        auto connection = open_history_db((dir / "pathlyra.db").string());
        ASSERT_TRUE(connection.has_value()) << connection.error();
        EXPECT_EQ(column(*connection, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(column(*connection, "PRAGMA foreign_key_check"), std::vector<std::string>{});
        // Each of these names a run whose rows are incomplete; there must be none.
        EXPECT_EQ(column(*connection,
                         "SELECT id FROM collection_runs r WHERE module = 'latency' AND "
                         "(SELECT COUNT(*) FROM latency_samples s WHERE s.run_id = r.id) <> 200 "
                         "UNION ALL SELECT id FROM collection_runs r WHERE module = 'speed' AND "
                         "(SELECT COUNT(*) FROM speed_results s WHERE s.run_id = r.id) <> 1 "
                         "UNION ALL SELECT id FROM collection_runs r WHERE module = 'route_trace_fast' AND "
                         "(SELECT COUNT(*) FROM route_trace_hops h WHERE h.run_id = r.id) <> 64"),
                  std::vector<std::string>{});
        rounds_with_runs += !column(*connection, "SELECT id FROM collection_runs LIMIT 1").empty();
    }
    EXPECT_GT(rounds_with_runs, 0) << "the writer never stored anything before it was killed";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pathlyra::store
