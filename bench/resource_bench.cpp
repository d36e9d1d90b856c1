// The resource monitor beside the system's own tools in the same run: the cost of one sample (with and
// without its process reading) next to `top -bn1` and `ps`, and the 24-hour chart read the resource page
// makes when it opens, over a store holding two days of samples.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/json/json.hpp"
#include "host/resource_sampler.hpp"
#include "platform/child_process.hpp"
#include "store/history_db.hpp"
#include "store/result_readers.hpp"
#include "store/runs.hpp"
#include "store/store_startup.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The double-based duration keeps fractions of a millisecond, so a very short sample does not
// round down to zero.
double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Holds a mean per run when tool_cost returns it, but a running sum inside sample_costs, which
// divides by its sample counts only when it prints.
struct Cost {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// A tool run `times` times: wall time and the children's processor time, each per run.
Cost tool_cost(const std::string& program, const std::vector<std::string>& arguments, int times) {
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so the difference
    // taken after the loop covers the runs made in between and none of this process's own work.
    double cpu_before = bench::cpu_seconds(RUSAGE_CHILDREN);
    auto start = Steady::now();
    for (int i = 0; i < times; ++i) {
        platform::ChildCommand command;
        command.program = program;
        command.arguments = arguments;
        // Output goes to a pipe with no terminal width to ask for, so the width the tools format
        // for is fixed here.
        command.environment = {{"COLUMNS", "200"}};
        command.time_limit = 30s;
        auto ran = platform::run_child(command);
        // One failed run gives up the whole measurement. The zeros returned here then appear as
        // 0.00 ms in the printed table.
        if (!ran || ran->exit_code != 0) {
            std::printf("%s could not run\n", program.c_str());
            return {};
        }
    }
    // Seconds become milliseconds per run: 0.25 s of processor time over 10 runs gives 0.25 * 1000
    // / 10 = 25 ms.
    return {ms_since(start) / times, (bench::cpu_seconds(RUSAGE_CHILDREN) - cpu_before) * 1000 / times};
}

// Sets `processes` from the monitor's readings after the last sample; it keeps the caller's value
// when the store cannot be opened.
void sample_costs(std::size_t& processes) {
    auto store_dir =
        std::filesystem::temp_directory_path() / ("pathlyra-resource-bench-" + std::to_string(::getpid()));
    auto store = store::init_data_store(store_dir, system_clock());
    if (!store) {
        std::printf("store: %s\n", store.error().c_str());
        return;
    }
    // One monitor serves all samples, because the readings it carries over are what make a sample
    // between two process readings cheaper.
    host::ResourceMonitorState monitor("/", system_clock());
    constexpr int kSamples = 60;
    Cost with_processes;
    Cost without_processes;
    int with_count = 0;
    for (int n = 0; n < kSamples; ++n) {
        double cpu_before = bench::cpu_seconds(RUSAGE_SELF);
        auto start = Steady::now();
        auto snapshot = host::sample_resource_snapshot(monitor, **store, 5, 5);
        // The bucket is chosen by index alone, so it is right only while the monitor starts fresh
        // and the sampler reads processes on its first call and then at this same interval. With
        // an interval of 3, samples 0, 3 ... 57 would give 20 with the reading and 40 without.
        Cost& bucket = n % host::kProcessRefreshEvery == 0 ? with_processes : without_processes;
        bucket.wall_ms += ms_since(start);
        bucket.cpu_ms += (bench::cpu_seconds(RUSAGE_SELF) - cpu_before) * 1000;
        with_count += n % host::kProcessRefreshEvery == 0;
        // A failed sample is reported, but its time and count stay in its bucket.
        if (!snapshot) std::printf("sample failed: %s\n", snapshot.error().c_str());
        // The pause comes after both clocks are read, so it adds to neither figure.
        std::this_thread::sleep_for(20ms);
    }
    processes = (*monitor.readings.lock())->system.processes.processes().size();
    // Index 0 always falls in the first bucket; the second has samples only if the refresh
    // interval is above 1, which the divisions below rely on.
    int without_count = kSamples - with_count;
    std::printf("one resource sample, top 5 by CPU and by memory (%zu processes)\n", processes);
    std::printf("  with the process reading     %8.2f ms wall  %8.2f ms processor\n",
                with_processes.wall_ms / with_count, with_processes.cpu_ms / with_count);
    std::printf("  between process readings     %8.2f ms wall  %8.2f ms processor\n",
                without_processes.wall_ms / without_count, without_processes.cpu_ms / without_count);
    // Dividing the joint sum by all samples weights each kind by how often it occurs: 20 samples
    // of 9 ms and 40 of 3 ms average 5 ms, not 6.
    std::printf("  average over the cadence     %8.2f ms wall\n",
                (with_processes.wall_ms + without_processes.wall_ms) / kSamples);
    std::filesystem::remove_all(store_dir);
}

// These figures include starting a process and collecting its output, which a sample taken inside
// this process does not pay for.
void reference_tools() {
    Cost top = tool_cost("top", {"-bn1"}, 10);
    Cost ps = tool_cost("ps", {"-eo", "pid,comm,pcpu,rss", "--sort=-pcpu"}, 10);
    std::printf("reference tools in the same run (each started 10 times)\n");
    std::printf("  top -bn1                     %8.2f ms wall  %8.2f ms processor\n", top.wall_ms,
                top.cpu_ms);
    std::printf("  ps -eo pid,comm,pcpu,rss     %8.2f ms wall  %8.2f ms processor\n", ps.wall_ms, ps.cpu_ms);
}

// Two days of samples every 6 s (what the default write interval stores), the page reads the last 24 h.
void chart_read() {
    // A fixed end time makes the stored rows and the queried window the same in every run,
    // whatever the clock says.
    constexpr std::int64_t kEndMs = 1'780'000'000'000;
    constexpr std::int64_t kDayMs = 86'400'000;
    auto dir =
        std::filesystem::temp_directory_path() / ("pathlyra-chart-bench-" + std::to_string(::getpid()));
    auto state = store::init_data_store(dir, system_clock());
    auto connection = store::open_history_db((*state)->db_path);
    if (!state || !connection) return;
    (void)connection->exec("BEGIN");
    (void)store::insert_collection_run(
        *connection, {"res", "resource", "normal", "user_start", "completed", kEndMs - 2 * kDayMs, kEndMs,
                      std::nullopt, std::nullopt});
    // Only the timestamp is bound; every other column is constant, so the size of the JSON answer
    // depends on these short process lists.
    auto insert = connection->prepare(
        "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
        "disk_used_gb, "
        "disk_total_gb, net_rx_bps, net_tx_bps, cpu_top_json, memory_top_json, gpu_utilization_pct, "
        "disk_active_pct, is_anomaly) VALUES ('res', ?1, 23.5, 8000, 16000, 100, 500, 123456, 7890, "
        "'[{\"name\":\"a\",\"pid\":1,\"cpu_usage\":1.5,\"memory_mb\":10}]', '[]', 12, 3, 0)");
    std::size_t rows = 0;
    // 172,800,000 ms in steps of 6,000 gives 28,800 rows, the last one 6 s before kEndMs. They
    // share one transaction, which spares a commit for each row.
    for (std::int64_t t = kEndMs - 2 * kDayMs; t < kEndMs; t += 6000, ++rows) {
        (void)insert->bind_all(t);
        (void)insert->step();
        // The statement must be reset before the next timestamp can be bound to it.
        insert->reset();
    }
    (void)connection->exec("COMMIT");

    constexpr int kReads = 20;
    std::size_t points = 0;
    auto start = Steady::now();
    for (int i = 0; i < kReads; ++i) {
        // The window starts at the middle of the stored span, so 14,400 of the 28,800 samples lie
        // in it.
        auto chart = store::query_resource_chart(**state, kEndMs - kDayMs);
        if (!chart) {
            std::printf("chart failed: %s\n", chart.error().c_str());
            return;
        }
        points = chart->size();
    }
    double read_ms = ms_since(start) / kReads;
    std::size_t text_bytes = 0;
    start = Steady::now();
    // Queries again and also builds the text, so the cost of the JSON alone is the difference
    // between the two printed times. The result is used unchecked because the same query has just
    // succeeded in every pass of the first loop.
    for (int i = 0; i < kReads; ++i)
        text_bytes = json::to_text(*store::query_resource_chart(**state, kEndMs - kDayMs)).size();
    double with_text_ms = ms_since(start) / kReads;
    std::printf("24-hour chart read over %zu stored samples (48 h)\n", rows);
    std::printf("  query and rows               %8.2f ms for %zu points\n", read_ms, points);
    std::printf("  with the answer's JSON text  %8.2f ms, %zu bytes\n", with_text_ms, text_bytes);
    std::filesystem::remove_all(dir);
}

}  // namespace

// A stage that cannot run returns early without stopping the later ones, and the exit code stays
// 0.
int main() {
    std::size_t processes = 0;
    sample_costs(processes);
    reference_tools();
    chart_read();
    return 0;
}
