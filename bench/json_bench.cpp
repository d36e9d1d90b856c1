// Our strict reader and compact writer against nlohmann's own parse and dump on the same ~1 MB document,
// in one run; the ratios (ours / nlohmann, by real time) are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ai/summary/summary_records.hpp"
#include "core/json/json.hpp"

namespace {

namespace json = pathlyra::json;
namespace records = pathlyra::records;
using json::Json;

// Rows shaped like the summaries handed to the model: text (some Chinese), integers, fractions, nesting.
std::vector<records::ProcessEntry> make_processes(std::size_t count) {
    std::vector<records::ProcessEntry> rows;
    // Every third name, from i = 0, starts with Chinese characters. Sevenths give cpuPct long
    // fractions (i = 1 gives about 0.142857, i = 7 exactly 1), so number formatting and reading
    // get real work.
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back({.name = (i % 3 ? "process-" : "进程-") + std::to_string(i),
                        .pid = static_cast<std::uint32_t>(1000 + i),
                        .cpuPct = static_cast<float>(i % 1000) / 7.0f,
                        .memoryMb = i * 37});
    }
    return rows;
}

Json make_document() {
    Json samples = Json::array();
    for (int i = 0; samples.dump().size() < 600'000; ++i) {
        // nlohmann makes a braced list an object only if each element is a two-item list starting
        // with a string. These pairs therefore form an object, while the three numbers of
        // rtt_samples_ms stay an array; one element that is not such a pair would turn the whole
        // row into an array.
        samples.push_back({{"ts_ms", 1700000000000 + i * 1000},
                           {"site", i % 2 ? "www.example.com" : "示例站点"},
                           {"rtt_samples_ms", {12.5 + i % 10, 13.25, 80.125 / (i + 1)}},
                           {"loss", i % 7 == 0},
                           {"note", "line\t\"quoted\"\n"},
                           {"hops", {{{"ip", "192.0.2.1"}, {"ms", nullptr}}}}});
    }
    return {{"samples", samples}, {"processes", json::to_value(make_processes(4000))}};
}

const std::string& document_text() {
    // Built once, on the first call. main prints the size before running the benchmarks, so this
    // cost falls outside the timings.
    static const std::string text = json::dump(make_document());
    return text;
}

const Json& document_value() {
    // Json::parse throws on malformed text, so the write benchmarks depend on json::dump having
    // produced valid JSON.
    static const Json value = Json::parse(document_text());
    return value;
}

void ReadOurs(benchmark::State& state) {
    // The parsed result is a temporary, so freeing it is part of the timed iteration, here and in
    // ReadNlohmann alike.
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(document_text()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}

void ReadNlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(document_text()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}

void WriteOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::dump(document_value()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}

void WriteNlohmann(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(document_value().dump());
    // Counts the length of our own writer's text, as WriteOurs does, so both throughput figures
    // rest on the same byte count.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}

// The function names become the benchmark names that main passes to print_ratio. Options that add
// a suffix, such as UseRealTime, would change the name and the ratio would no longer be printed.
BENCHMARK(ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteNlohmann)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregate rows such as mean or median are left out. When a benchmark is repeated
            // under one name, the last repetition replaces the earlier ones.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        // The base class prints the usual table; without this call the results would not appear.
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* what, const std::string& ours, const std::string& theirs) const {
        auto a = seconds_.find(ours);
        auto b = seconds_.find(theirs);
        // A benchmark left out by a filter has no entry, so its ratio is skipped. Otherwise 6 ms
        // against 8 ms prints 0.75, and below 1 means ours is faster.
        if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
        std::printf("%s: ours / nlohmann = %.2f\n", what, a->second / b->second);
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so whatever remains is an
    // error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("document: %zu bytes\n", document_text().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter's times.
    reporter.print_ratio("read", "ReadOurs", "ReadNlohmann");
    reporter.print_ratio("write", "WriteOurs", "WriteNlohmann");
    benchmark::Shutdown();
    return 0;
}
