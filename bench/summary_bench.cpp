// The AI data summary over the generated 72-hour history: the areas' statements with their query plans, and
// the time to build the document, at the default write rates (a resource sample every 6 s, a live snapshot
// every 10 s), at the highest (both every second), and for a history that was live all 72 hours with
// eight latency sites every second. For that one each figure is taken in a process of its own, since the
// peak resident memory only grows: the summary, and beside it the reference, plain SQL that steps through
// the same statements' rows and keeps nothing.
// summary_bench [live-72h | summary|plain-sql DB_FILE SCENE START_MS END_MS]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/summary/summary_builder.hpp"
#include "platform/child_process.hpp"
#include "store/ai_sessions.hpp"
#include "store/history_db.hpp"
#include "store/store_startup.hpp"
#include "store/summary_window_reads.hpp"
#include "support/history_generator.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::ai::summary;
using Steady = std::chrono::steady_clock;

template <class T>
T checked(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
        std::exit(1);
    }
    return std::move(*result);
}
void checked(Status status, const char* what) {
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
        std::exit(1);
    }
}

// The median of `runs` timings of `work`, in milliseconds.
template <class Work>
double median_ms(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Steady::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The peak resident memory of this program since it was started (VmHWM: unlike ru_maxrss it does not
// carry over the parent's peak from before the exec).
double peak_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

SummaryProbes quiet_probes() {
    SummaryProbes probes;
    probes.active_network = [] { return records::ActiveNetworkInfo{}; };
    probes.dns_server = [] { return std::string("N/A"); };
    probes.public_ip = [] { return std::string("N/A"); };
    probes.top_processes = [] { return TopProcesses{}; };
    return probes;
}

void print_plans(const std::string& db_path) {
    auto connection = checked(store::open_history_db(db_path), "open");
    std::printf("query plans:\n");
    for (std::string_view sql : store::kSummaryWindowStatements) {
        std::printf("  %.96s...\n", std::string(sql).c_str());
        auto plan = checked(connection.prepare("EXPLAIN QUERY PLAN " + std::string(sql)), "plan");
        while (*plan.step() == store::StepResult::Row) std::printf("    %s\n", plan.text(3)->c_str());
    }
}

void count_rows(const std::string& db_path) {
    auto connection = checked(store::open_history_db(db_path), "open");
    std::printf("  rows:");
    for (const char* table :
         {"resource_samples", "latency_samples", "speed_results", "live_snapshots", "live_stream_metrics"}) {
        auto rows = checked(connection.prepare(std::string("SELECT COUNT(*) FROM ") + table), "count");
        checked(rows.step(), "count");
        std::printf(" %s %lld", table, static_cast<long long>(*rows.integer(0)));
    }
    std::printf("\n");
}

// A new data folder with the generated history and a session of each scene over the whole window.
std::shared_ptr<store::DataStoreState> generated(const std::filesystem::path& dir, const char* label,
                                                 const test_support::HistoryShape& shape) {
    std::filesystem::remove_all(dir);
    auto state = checked(store::init_data_store(dir), "init");
    auto start = Steady::now();
    checked(test_support::generate_history(state->db_path, shape), "generate");
    std::printf("%s: generated in %.1f s\n", label,
                std::chrono::duration<double>(Steady::now() - start).count());
    count_rows(state->db_path);
    for (const char* scene : {"live", "normal"}) {
        checked(store::insert_ai_session(*state, scene, "smart", scene, shape.start_ms(), shape.end_ms),
                "session");
    }
    return state;
}

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / ("pathlyra-summary-bench-" + std::to_string(getpid()));
}

void measure(const char* label, const test_support::HistoryShape& shape, bool plans) {
    auto dir = bench_dir();
    auto state = generated(dir, label, shape);
    if (plans) print_plans(state->db_path);
    SummaryProbes probes = quiet_probes();
    struct Window {
        const char* name;
        std::int64_t start_ms;
    };
    for (const Window& window : {Window{"72 h", shape.start_ms()}, Window{"2 h", shape.end_ms - 7'200'000}}) {
        for (const char* scene : {"live", "normal"}) {
            std::size_t text_bytes = 0;
            double metrics = median_ms(5, [&] {
                checked(collect_summary_metrics(state->db_path, scene, window.start_ms, shape.end_ms),
                        "metrics");
            });
            double whole = median_ms(5, [&] {
                auto summary = checked(
                    build_data_summary(*state, probes, scene, window.start_ms, shape.end_ms), "summary");
                text_bytes = summary_text(summary).size();
            });
            std::printf(
                "  %-4s window, scene %-6s: metrics %7.1f ms, whole summary stored %7.1f ms, %zu bytes\n",
                window.name, scene, metrics, whole, text_bytes);
        }
    }
    std::filesystem::remove_all(dir);
}

// Every row of every statement the metrics and scene steps run through the sqlite library itself, each
// column read as a number or a text, nothing kept.
void step_plain_sql(const std::string& db_path, std::string_view scene, std::int64_t start_ms,
                    std::int64_t end_ms) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    double sink = 0;
    for (std::string_view sql : store::kSummaryWindowStatements) {
        if (scene != kLiveScene &&
            std::ranges::find(store::kLiveWindowStatements, sql) != store::kLiveWindowStatements.end())
            continue;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
            SQLITE_OK) {
            std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_bind_int64(statement, 1, start_ms);
        sqlite3_bind_int64(statement, 2, end_ms);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (sqlite3_column_type(statement, column) == SQLITE_TEXT)
                    sink += sqlite3_column_bytes(statement, column);
                else
                    sink += sqlite3_column_double(statement, column);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (sink < 0) std::printf(" ");
}

// One child figure: the time of one summary (or one pass of plain SQL) and this process's peak.
int measure_here(std::string_view mode, char** argv) {
    // The file as it is: starting the store would apply the retention to the generated (old) rows.
    store::DataStoreState state(argv[2]);
    std::string scene = argv[3];
    std::int64_t start_ms = std::stoll(argv[4]), end_ms = std::stoll(argv[5]);
    std::size_t text_bytes = 0;
    auto start = Steady::now();
    if (mode == "plain-sql") {
        step_plain_sql(state.db_path, scene, start_ms, end_ms);
    } else {
        auto summary = checked(build_data_summary(state, quiet_probes(), scene, start_ms, end_ms), "summary");
        text_bytes = summary_text(summary).size();
    }
    double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    std::printf("%.1f %.1f %zu\n", ms, peak_mb(), text_bytes);
    return 0;
}

// Each run in a new process, since a process's peak only grows and memory freed by one run may stay
// with the allocator: the median time and the largest peak.
void measure_apart(const char* label, const test_support::HistoryShape& shape, int runs) {
    auto dir = bench_dir();
    auto state = generated(dir, label, shape);
    for (const char* scene : {"live", "normal"}) {
        for (const char* mode : {"summary", "plain-sql"}) {
            platform::ChildCommand command;
            command.program = std::filesystem::read_symlink("/proc/self/exe").string();
            command.arguments = {mode, state->db_path, scene, std::to_string(shape.start_ms()),
                                 std::to_string(shape.end_ms)};
            command.time_limit = std::chrono::minutes(10);
            double peak = 0;
            std::size_t bytes = 0;
            std::vector<double> times;
            for (int run = 0; run < runs; ++run) {
                auto outcome = checked(platform::run_child(command), "child");
                double ms = 0, child_peak = 0;
                if (outcome.exit_code != 0 || std::sscanf(outcome.standard_output.c_str(), "%lf %lf %zu", &ms,
                                                          &child_peak, &bytes) != 3) {
                    std::fprintf(stderr, "%s %s: %s\n", mode, scene, outcome.standard_error.c_str());
                    std::exit(1);
                }
                times.push_back(ms);
                peak = std::max(peak, child_peak);
            }
            std::sort(times.begin(), times.end());
            double ms = times[times.size() / 2];
            std::printf("  72 h window, scene %-6s, %-9s: %8.1f ms (median of %d processes), peak %6.1f MB",
                        scene, mode, ms, runs, peak);
            if (bytes > 0) std::printf(", %zu bytes", bytes);
            std::printf("\n");
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if ((mode == "summary" || mode == "plain-sql") && argc == 6) return measure_here(mode, argv);
    if (mode != "live-72h") {
        measure("default write rates", {.resource_every_ms = 6000, .live_every_ms = 10'000}, true);
        measure("highest write rates", {.resource_every_ms = 1000, .live_every_ms = 1000}, false);
    }
    measure_apart("live all 72 hours, highest write rates, eight latency sites every second",
                  {.resource_every_ms = 1000,
                   .live_every_ms = 1000,
                   .latency_every_ms = 1000,
                   .latency_sites = 8,
                   .live_hours = 72,
                   .varied = true},
                  3);
    return 0;
}
