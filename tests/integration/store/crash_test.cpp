// A writer killed at any moment leaves a sound file: every run it stored is whole, and the next start-up
// closes the runs it left running. The kill times come from a seed that the test prints; setting
// PATHLYRA_CRASH_SEED to it repeats them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "store/history_db.hpp"
#include "store/route_writers.hpp"
#include "store/runs.hpp"
#include "store/sample_writers.hpp"
#include "store/store_startup.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::store {
namespace {

constexpr int kSites = 200;
constexpr std::uint32_t kHops = 64;
constexpr int kStreams = 16;

// Ten seconds pass at every reading, so that every live and resource sample is due.
class SteppingClock final : public Clock {
  public:
    std::int64_t now_ms() const override { return next_.fetch_add(10'000); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }

  private:
    mutable std::atomic<std::int64_t> next_{SystemClock().now_ms()};
};

// Writes through every writer in turn until it is killed, starting with the writer `first`, so that each of
// them is often the one a kill interrupts. One byte on `ready_fd` tells the parent the store is open and the
// writing begins, so a slow start on a loaded machine never uses up the time before the kill.
[[noreturn]] void write_forever(const std::filesystem::path& data_dir, std::size_t first, int ready_fd) {
    static const SteppingClock clock;
    auto opened = init_data_store(data_dir, clock);
    if (!opened) _exit(2);
    DataStoreState& state = **opened;
    auto live_run = create_live_run(state, "live");
    auto resource_run = create_resource_run(state, "normal");
    if (!live_run || !resource_run) _exit(3);
    if (write(ready_fd, "r", 1) != 1) _exit(4);
    close(ready_fd);
    // Many rows per call, so that a kill often lands between two statements of one call.
    std::vector<records::LatencySiteResult> sites(kSites);
    for (int i = 0; i < kSites; ++i)
        sites[i] = {"s", "site" + std::to_string(i) + ".test", 10, 9, 11, 1, 0, 2.5};
    RouteTraceOutcome trace{"normal", "t.test", 0, 0, true, {}, std::nullopt};
    for (std::uint32_t hop = 1; hop <= kHops; ++hop)
        trace.hops.push_back({hop, "10.0.0.1", {1, 2, 3}, 2, 0, "ok"});
    LiveSnapshotRow snapshot{0, 4000, kStreams, {}};
    for (int s = 0; s < kStreams; ++s) {
        snapshot.streams.push_back({std::nullopt, "10.0.0." + std::to_string(s), 1935, "tcp", 250, 0.5,
                                    std::nullopt, 95, 20, std::nullopt, 5, 100, 100000, s == 0});
    }
    ResourceSampleRow sample{0, 12.5f, 8000, 16000, 100, 500, 1'250'000, 62'500, {}, {}, 30, 4};
    sample.cpu_top.assign(5, {"proc", 100, 1.5f, 256});
    const std::vector<std::function<void()>> writers = {
        [&] { (void)save_latency_samples(state, "normal", sites); },
        [&] {
            (void)save_speed_result(state, "normal", {90, 30, 12, 1});
        },
        [&] {
            trace.start_ms = state.now_ms();
            trace.end_ms = trace.start_ms + 10;
            (void)save_route_trace_result(state, trace);
        },
        [&] {
            const std::int64_t start = state.now_ms();
            (void)save_route_probe_result(state, {"normal",
                                                  "p.test",
                                                  "198.51.100.7",
                                                  start,
                                                  start + 10,
                                                  8,
                                                  2,
                                                  true,
                                                  "[]",
                                                  std::nullopt,
                                                  {80, 60, 7, 1},
                                                  std::nullopt});
        },
        [&] {
            snapshot.timestamp_ms = state.now_ms();
            (void)save_live_snapshot(state, *live_run, snapshot);
        },
        [&] {
            sample.timestamp_ms = state.now_ms();
            (void)save_resource_sample(state, *resource_run, sample, false);
        },
        [&] {
            (void)insert_optical_result(state, "203.0.113.5", "3/1", "ok", {-18.5, 2.5}, "{}");
        },
    };
    for (std::size_t i = first;; ++i) writers[i % writers.size()]();
}

template <class... Values>
std::vector<std::string> column(Connection& connection, const std::string& sql, const Values&... values) {
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    std::vector<std::string> texts;
    if (!statement || !statement->bind_all(values...)) return texts;
    while (*statement->step() == StepResult::Row) {
        auto text = statement->text(0);
        texts.push_back(text ? *text : std::to_string(*statement->integer(0)));
    }
    return texts;
}

std::uint64_t crash_seed() {
    if (const char* given = std::getenv("PATHLYRA_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
    return std::random_device{}();
}

// Each query names a run, snapshot or table whose rows a kill left incomplete; there must be none.
const char* const kIncompleteWrites =
    "SELECT id FROM collection_runs r WHERE module = 'latency' AND "
    "(SELECT COUNT(*) FROM latency_samples s WHERE s.run_id = r.id) <> 200 "
    "UNION ALL SELECT id FROM collection_runs r WHERE module = 'speed' AND "
    "(SELECT COUNT(*) FROM speed_results s WHERE s.run_id = r.id) <> 1 "
    "UNION ALL SELECT id FROM collection_runs r WHERE module = 'route_trace_fast' AND "
    "((SELECT COUNT(*) FROM route_trace_hops h WHERE h.run_id = r.id) <> 64 OR "
    "(SELECT COUNT(*) FROM route_trace_results t WHERE t.run_id = r.id) <> 1) "
    "UNION ALL SELECT id FROM collection_runs r WHERE module = 'route_probe' AND "
    "(SELECT COUNT(*) FROM route_probe_results p WHERE p.run_id = r.id) <> 1 "
    "UNION ALL SELECT 'snapshot ' || id FROM live_snapshots s WHERE "
    "(SELECT COUNT(*) FROM live_stream_metrics m WHERE m.snapshot_id = s.id) <> 16";

// Runs closed at start-up whose end is not their latest row (or their start).
const char* const kMisclosedRuns =
    "SELECT id FROM collection_runs r WHERE error_text = ?1 AND ended_at_ms <> MAX(started_at_ms, "
    "COALESCE((SELECT MAX(ts_ms) FROM live_snapshots WHERE run_id = r.id), started_at_ms), "
    "COALESCE((SELECT MAX(ts_ms) FROM resource_samples WHERE run_id = r.id), started_at_ms))";

TEST(StoreCrash, KilledWriterNeverLeavesAHalfWrittenRun) {
    const std::uint64_t seed = crash_seed();
    std::printf("crash test seed %llu (PATHLYRA_CRASH_SEED=%llu repeats this run)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::TempDir temp;
    const auto dir = temp / "data";
    ASSERT_TRUE(init_data_store(dir).has_value());
    std::mt19937_64 random(seed);
    // Counted from the moment the writer starts writing; wide enough that a slow child gets calls done.
    std::uniform_int_distribution<int> delay_ms(5, 250);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int delay = delay_ms(random);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            write_forever(dir, static_cast<std::size_t>(round), ready[1]);
        }
        close(ready[1]);
        pollfd wait_ready{ready[0], POLLIN, 0};
        const bool started = poll(&wait_ready, 1, 60'000) == 1;
        char byte = 0;
        const bool writing = started && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (writing) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        ASSERT_TRUE(writing) << "the writer never opened the store";

        auto connection = open_history_db((dir / "pathlyra.db").string());
        ASSERT_TRUE(connection.has_value()) << connection.error();
        EXPECT_EQ(column(*connection, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(column(*connection, "PRAGMA foreign_key_check"), std::vector<std::string>{});
        EXPECT_EQ(column(*connection, kIncompleteWrites), std::vector<std::string>{});

        // The next start closes what the killed writer left running.
        ASSERT_TRUE(init_data_store(dir).has_value());
        EXPECT_EQ(column(*connection, "SELECT id FROM collection_runs WHERE status = 'running'"),
                  std::vector<std::string>{});
        EXPECT_EQ(column(*connection, kMisclosedRuns, kRunEndedUnexpectedlyText), std::vector<std::string>{});
    }
    auto connection = open_history_db((dir / "pathlyra.db").string());
    ASSERT_TRUE(connection.has_value());
    for (const char* table :
         {"latency_samples", "speed_results", "route_trace_results", "route_probe_results", "live_snapshots",
          "resource_samples", "optical_results"}) {
        EXPECT_NE(column(*connection, std::string("SELECT COUNT(*) FROM ") + table),
                  std::vector<std::string>{"0"})
            << "no kill round let the writer of " << table << " store anything";
    }
}

}  // namespace
}  // namespace pathlyra::store
