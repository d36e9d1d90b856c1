// The AI data summary over the generated 72-hour history: the areas' statements with their query plans, and
// the time to build the document, at the default write rates (a resource sample every 6 s, a live snapshot
// every 10 s) and at the highest (both every second).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/summary/summary_builder.hpp"
#include "ai/summary/summary_statements.hpp"
#include "store/ai_sessions.hpp"
#include "store/history_db.hpp"
#include "store/store_startup.hpp"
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

void print_plans(const std::string& db_path) {
    auto connection = checked(store::open_history_db(db_path), "open");
    std::printf("query plans:\n");
    for (std::string_view sql : kSummaryStatements) {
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

void measure(const char* label, const test_support::HistoryShape& shape, bool plans) {
    auto dir =
        std::filesystem::temp_directory_path() / ("pathlyra-summary-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    auto state = checked(store::init_data_store(dir), "init");
    auto start = Steady::now();
    checked(test_support::generate_history(state->db_path, shape), "generate");
    std::printf("%s: generated in %.1f s\n", label,
                std::chrono::duration<double>(Steady::now() - start).count());
    count_rows(state->db_path);
    if (plans) print_plans(state->db_path);

    SummaryProbes probes;
    probes.active_network = [] { return records::ActiveNetworkInfo{}; };
    probes.dns_server = [] { return std::string("N/A"); };
    probes.public_ip = [] { return std::string("N/A"); };
    probes.top_processes = [] { return TopProcesses{}; };
    for (const char* scene : {"live", "normal"}) {
        checked(store::insert_ai_session(*state, scene, "smart", scene, shape.start_ms(), shape.end_ms),
                "session");
    }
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

}  // namespace

int main() {
    measure("default write rates", {.resource_every_ms = 6000, .live_every_ms = 10'000}, true);
    measure("highest write rates", {.resource_every_ms = 1000, .live_every_ms = 1000}, false);
    return 0;
}
