// History store: write throughput of the sample writers; over a generated 72-hour database, the analysis
// window reader with its query plans (with and without the time indexes of the window queries), and
// clearing and retention (with and without the indexes of the run columns that cascades follow).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "store/history_db.hpp"
#include "store/result_readers.hpp"
#include "store/retention.hpp"
#include "store/runs.hpp"
#include "store/sample_writers.hpp"
#include "store/store_startup.hpp"
#include "support/history_generator.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::store;

// Wall time is a number the benchmarks set by hand, so stores see time pass exactly as far as the
// code moves it; steady time stays real.
class BenchClock final : public Clock {
  public:
    std::int64_t now_ms() const override { return now.load(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
    // Starts at the same instant as kEndMs, so a store opened with this clock takes the end of the
    // generated history for the present.
    std::atomic<std::int64_t> now{1'780'000'000'000};
};

constexpr std::int64_t kHourMs = 3'600'000;
// A fixed end instead of the current time, so that each run queries the same windows. The
// databases' clock stays here, while the writer benchmarks move clocks of their own.
constexpr std::int64_t kEndMs = 1'780'000'000'000;
constexpr std::int64_t kStartMs = kEndMs - 72 * kHourMs;

std::filesystem::path bench_dir() {
    // The initializer runs on the first call and later calls return the same path. The process id
    // in the name keeps two simultaneous runs apart.
    static const auto dir = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("pathlyra-store-bench-" + std::to_string(getpid()));
        // An earlier process with the same id may have left files here, and old databases must not
        // mix with the new ones.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

template <class T>
void check(const Result<T>& result, const char* what) {
    // A failed step ends the program with status 1, because a time measured over failed work would
    // look like a valid figure.
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
        std::exit(1);
    }
}

// The shared 72-hour history with the live snapshots every 5 s.
void generate(const std::string& db_path) {
    check(test_support::generate_history(db_path, {kEndMs, 6000, 5000}), "generate");
}

void print_plans(Connection& connection, std::string_view label) {
    // A string_view need not end in a zero byte, so its length is passed as the precision.
    std::printf("query plans %.*s:\n", static_cast<int>(label.size()), label.data());
    const char* queries[] = {
        "SELECT ts_ms, target, latency_ms, packet_loss_pct, jitter_ms FROM latency_samples WHERE ts_ms "
        "BETWEEN ?1 "
        "AND ?2 AND scene = ?3 ORDER BY ts_ms",
        "SELECT id FROM live_snapshots WHERE ts_ms BETWEEN ?1 AND ?2",
        "SELECT s.id FROM live_snapshots s WHERE s.ts_ms BETWEEN ?1 AND ?2 GROUP BY s.id",
        "SELECT ts_ms FROM resource_samples WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms",
        "SELECT ts_ms FROM speed_results WHERE ts_ms BETWEEN ?1 AND ?2 ORDER BY ts_ms",
    };
    std::vector<std::string> all(std::begin(queries), std::end(queries));
    // These two statements come from the store's own constants and follow any change there,
    // whereas the texts above are literals that have to be edited by hand.
    all.emplace_back(kResourceWindowSql);
    all.emplace_back(kPushStreamSql);
    for (const auto& query : all) {
        std::printf("  %.100s...\n", query.c_str());
        // SQLite describes the plan without running the query, so the parameters can stay unbound.
        // Column 3 of each plan row holds the readable detail, such as a scan or the index used.
        auto plan = connection.prepare("EXPLAIN QUERY PLAN " + query);
        while (plan && *plan->step() == StepResult::Row) std::printf("    %s\n", plan->text(3)->c_str());
    }
}

// Average milliseconds of one call of `work` over `repeats` calls.
template <class Work>
double average_ms(int repeats, Work work) {
    // The clock is read once around the whole loop, not per call, so short calls are not swamped
    // by the cost of reading it.
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
           repeats;
}

// The two window queries that the added indexes serve, each alone.
void report_window_queries(const std::string& plain_path, const std::string& indexed_path) {
    // Each path gets a connection of its own, and both queries run on it 50 times, so the figures
    // are mostly those of a warm page cache.
    auto time_queries = [](const std::string& path, double& latency, double& live) {
        auto connection = open_history_db(path);
        latency = average_ms(50, [&] {
            // Prepared inside the timed work, so the figure covers compiling the statement as well
            // as running it.
            auto rows = connection->prepare(
                "SELECT ts_ms, target, latency_ms, packet_loss_pct, jitter_ms FROM latency_samples WHERE "
                "ts_ms "
                "BETWEEN ?1 AND ?2 AND scene = ?3 ORDER BY ts_ms");
            check(rows->bind_all(kEndMs - 2 * kHourMs, kEndMs, "live"), "bind");
            // SQLite produces rows as it is stepped, so the loop has to reach the end for the
            // whole query to be timed.
            while (*rows->step() == StepResult::Row) {
            }
        });
        live = average_ms(50, [&] {
            check(query_push_stream_series(*connection, kEndMs - 2 * kHourMs, kEndMs, 2), "series");
        });
    };
    double latency_before = 0, live_before = 0, latency_after = 0, live_after = 0;
    time_queries(plain_path, latency_before, live_before);
    time_queries(indexed_path, latency_after, live_after);
    // The ratio is the time without indexes over the time with them: 8 ms against 2 ms prints
    // 4.0x, and a value below 1 means the indexes cost time.
    std::printf("latency window query: without %.3f ms, with %.3f ms, ratio %.1fx\n", latency_before,
                latency_after, latency_before / latency_after);
    std::printf("push-stream series:   without %.3f ms, with %.3f ms, ratio %.1fx\n", live_before, live_after,
                live_before / live_after);
}

double window_ms(DataStoreState& state, int repeats) {
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        auto window = query_history_window(state, "live", kEndMs - 2 * kHourMs, kEndMs);
        // The comma expression prints the error and then yields 1, which becomes the exit status.
        if (!window) std::exit((std::fprintf(stderr, "%s\n", window.error().c_str()), 1));
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
           repeats;
}

struct Databases {
    // Declared before the stores that are given it: members are destroyed in reverse order, so the
    // clock goes last.
    BenchClock clock;
    std::shared_ptr<DataStoreState> with_indexes;
    std::shared_ptr<DataStoreState> without_indexes;

    Databases() {
        auto with = init_data_store(bench_dir() / "indexed", clock);
        auto without = init_data_store(bench_dir() / "plain", clock);
        if (!with || !without) std::exit(1);
        with_indexes = *with;
        without_indexes = *without;
        // Both files are filled with the same settings, so the indexes dropped below are the
        // intended difference between them.
        generate(with_indexes->db_path);
        generate(without_indexes->db_path);
        auto plain = open_history_db(without_indexes->db_path);
        // No ANALYZE: the program never runs it, so the planner works without statistics, as it does in use.
        check(plain->exec("DROP INDEX idx_latency_samples_ts; DROP INDEX idx_live_snapshots_ts"), "drop");
    }
};

Databases& databases() {
    // Built on the first call and then shared. main reaches it through the reports, so generating
    // the history falls outside the registered benchmarks' timings.
    static Databases dbs;
    return dbs;
}

void report_window_reader() {
    auto& dbs = databases();
    auto plain = open_history_db(dbs.without_indexes->db_path);
    auto indexed = open_history_db(dbs.with_indexes->db_path);
    print_plans(*plain, "without the window indexes");
    print_plans(*indexed, "with the window indexes");
    report_window_queries(dbs.without_indexes->db_path, dbs.with_indexes->db_path);
    double before = window_ms(*dbs.without_indexes, 20);
    double after = window_ms(*dbs.with_indexes, 20);
    std::printf(
        "analysis window reader (2 h of a 72 h database, scene live): without %.2f ms, with %.2f ms, "
        "ratio %.1fx\n\n",
        before, after, before / after);
}

// A fresh copy of a database file for one destructive run; removed with its log files when dropped.
class ScratchCopy {
  public:
    ScratchCopy(const std::string& source, const std::filesystem::path& path) : path_(path.string()) {
        auto connection = open_history_db(source);
        check(connection, "open source");
        // VACUUM INTO copies committed content even if it still sits in the write-ahead log, which
        // copying the main file alone would miss. It carries over the schema, so dropped indexes
        // stay dropped. The target must not already hold data, hence the removal in the destructor
        // before a name is used again.
        check(connection->run("VACUUM INTO ?1", path_), "copy");
    }
    ~ScratchCopy() {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    }
    // Two objects owning one path would have the first destructor delete the file under the other.
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The median milliseconds of `operation` over three fresh copies of `source`.
template <class Operation>
double median_on_copies(const std::string& source, Operation operation) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        // Made before the clock starts, so copying is not timed. The copy is dropped at the end of
        // each pass, which frees the name for the next one.
        ScratchCopy copy(source, bench_dir() / "scratch.db");
        auto begin = std::chrono::steady_clock::now();
        check(operation(copy.path()), "operation");
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    // The middle of three sorted times: 40, 12 and 15 ms give 15, so one slow run does not count.
    // The index belongs to the loop count of three and has to change with it.
    return times[1];
}

// Each operation holds the write lock for its whole run, and a writer waits at most the busy timeout
// (5 s) for it.
void report_clearing_and_retention() {
    auto& dbs = databases();
    const std::string& indexed = dbs.with_indexes->db_path;
    // Lives until the function returns, as the source of further copies, and so needs a name other
    // than the scratch.db those use.
    ScratchCopy plain(indexed, bench_dir() / "without-run-indexes.db");
    {
        // The inner block closes this connection before any copy is taken from the file.
        auto connection = open_history_db(plain.path());
        check(connection->exec("DROP INDEX idx_resource_samples_run; DROP INDEX idx_latency_samples_run; "
                               "DROP INDEX idx_speed_results_run"),
              "drop");
    }
    auto connection = open_history_db(indexed);
    std::printf("72-hour file:");
    for (const char* table : {"collection_runs", "resource_samples", "latency_samples", "speed_results",
                              "live_snapshots", "live_stream_metrics"}) {
        // A table name cannot be a bound parameter, so it is joined into the text from the fixed
        // list above.
        auto rows = connection->prepare(std::string("SELECT COUNT(*) FROM ") + table);
        // COUNT(*) gives exactly one row, even for an empty table, so a single step is enough.
        check(rows->step(), "count");
        std::printf(" %s %lld", table, static_cast<long long>(*rows->integer(0)));
    }
    std::printf("\n");

    struct Operation {
        const char* name;
        std::function<Status(const std::string&)> run;
    };
    const Operation operations[] = {
        {"db_clear_module(\"latency\")",
         [](const std::string& path) { return clear_module_history(path, "latency"); }},
        {"db_clear_all", [](const std::string& path) { return clear_all_history(path); }},
        // A day later: the first 24 hours of the file are past the horizon.
        {"retention, a day after the file's end",
         [](const std::string& path) { return run_data_retention(path, kEndMs + 24 * kHourMs); }},
    };
    // Each operation runs on three copies per side, six in all, and starts from the full history,
    // so what one deletes does not affect the next. The shared indexed file stays complete for
    // BM_HistoryWindow.
    for (const auto& operation : operations) {
        double before = median_on_copies(plain.path(), operation.run);
        double after = median_on_copies(indexed, operation.run);
        std::printf("%-40s without the run indexes %9.2f ms, with %8.2f ms, ratio %.0fx\n", operation.name,
                    before, after, before / after);
    }
    std::printf("\n");
}

void BM_HistoryWindow(benchmark::State& bench) {
    auto& dbs = databases();
    // The first argument picks the database, 1 for the indexed one, and the second is the window
    // length in hours, counted back from kEndMs.
    auto& state = bench.range(0) ? *dbs.with_indexes : *dbs.without_indexes;
    const std::int64_t hours = bench.range(1);
    for (auto _ : bench) {
        auto window = query_history_window(state, "live", kEndMs - hours * kHourMs, kEndMs);
        benchmark::DoNotOptimize(window);
    }
}
// The product of the two lists gives four runs: 2 and 24 hours, each without and with the indexes.
BENCHMARK(BM_HistoryWindow)
    ->ArgNames({"indexed", "hours"})
    ->ArgsProduct({{0, 1}, {2, 24}})
    ->Unit(benchmark::kMillisecond);

// A fresh store per writer benchmark run, its clock advanced past the throttle on every call.
struct WriterStore {
    BenchClock clock;
    std::shared_ptr<DataStoreState> state;
    explicit WriterStore(const char* name) {
        // The library may call a benchmark function several times while it settles the iteration
        // count, and each call needs an empty store. The counter is shared by all writers, so
        // latency-writer2 may be followed by speed-writer3.
        static int runs = 0;
        auto opened = init_data_store(bench_dir() / (name + std::to_string(++runs)), clock);
        if (!opened) std::exit(1);
        state = *opened;
    }
};

void BM_SaveLatencySamples(benchmark::State& bench) {
    WriterStore store("latency-writer");
    records::LatencySiteResult site;
    site.name = "n";
    site.url = "site.test";
    site.avg_ms = 10;
    site.min_ms = 9;
    site.max_ms = 11;
    site.jitter_ms = 1;
    site.dns_ms = 2.5;
    std::vector<records::LatencySiteResult> sites(5, site);
    for (auto _ : bench) {
        // Moves on one millisecond per call, so each batch is saved at a different time.
        store.clock.now += 1;
        check(save_latency_samples(*store.state, "normal", sites), "latency");
    }
    // An item is one save call, here a batch of five sites, so the reported rate is not one of
    // single sites.
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SaveLatencySamples);

void BM_SaveSpeedResult(benchmark::State& bench) {
    WriterStore store("speed-writer");
    for (auto _ : bench) {
        store.clock.now += 1;
        records::SpeedTestResult result;
        result.download_mbps = 90;
        result.upload_mbps = 30;
        check(save_speed_result(*store.state, "normal", result), "speed");
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SaveSpeedResult);

void BM_SaveLiveSnapshot(benchmark::State& bench) {
    WriterStore store("live-writer");
    // Created once outside the loop, so the timing covers adding snapshots to an existing run and
    // not starting one.
    auto run = *create_live_run(*store.state, "live");
    LiveSnapshotRow snapshot{0, 4000, 3, {}};
    for (int s = 0; s < 3; ++s) {
        // The three streams are alike except for the last field, which is true for the first
        // stream alone.
        snapshot.streams.push_back({std::nullopt, "10.0.0.1", 1935, "tcp", 1000, 0.5, std::nullopt, 95, 20,
                                    std::nullopt, 5, 100, 100000, s == 0});
    }
    for (auto _ : bench) {
        // Ten seconds per call: 1000 iterations cover 10,000 s, or about 2.8 hours of history.
        store.clock.now += 10'000;
        // The row carries its own time, so it is set from the clock on each pass to keep the two
        // in step.
        snapshot.timestamp_ms = store.clock.now;
        check(save_live_snapshot(*store.state, run, snapshot), "live");
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SaveLiveSnapshot);

void BM_SaveResourceSample(benchmark::State& bench) {
    WriterStore store("resource-writer");
    auto run = *create_resource_run(*store.state, "normal");
    ResourceSampleRow sample{0,         12.5f,  8000, 16000, 100,          500,
                             1'250'000, 62'500, {},   {},    std::nullopt, std::nullopt};
    for (int i = 0; i < 5; ++i) sample.cpu_top.push_back({"proc" + std::to_string(i), 100u + i, 1.5f, 256});
    // The same five processes fill both lists, so each sample carries ten process entries.
    sample.memory_top = sample.cpu_top;
    for (auto _ : bench) {
        store.clock.now += 6'000;
        sample.timestamp_ms = store.clock.now;
        check(save_resource_sample(*store.state, run, sample, false), "resource");
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SaveResourceSample);

}  // namespace

int main(int argc, char** argv) {
    // Comes first so that the library takes its own flags out of the arguments before anything
    // runs.
    benchmark::Initialize(&argc, argv);
    report_window_reader();
    report_clearing_and_retention();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes last, since the registered benchmarks still read the shared databases and create
    // writer stores in this folder.
    std::filesystem::remove_all(bench_dir());
    return 0;
}
