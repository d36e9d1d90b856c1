// PDF export of a typical report beside a bare `chromium --headless --print-to-pdf` of the same HTML file,
// in one run: what the export adds to the browser's own time (work folder, fresh profile, the flags that
// let the page settle, the copy into place). Wall time, since the work happens in the child processes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/child_process.hpp"
#include "report/pdf_export.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kChromium = "/usr/bin/chromium";

fs::path bench_dir() {
    static const fs::path dir = [] {
        auto path = fs::temp_directory_path() / ("pathlyra-pdf-bench-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "home");
        return path;
    }();
    return dir;
}

const std::string& report_html() {
    static const std::string html = [] {
        std::ifstream in(PATHLYRA_SOURCE_DIR "/tests/fixtures/report/typical_report.html", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    return html;
}

void count_pdf(benchmark::State& state, const fs::path& pdf) {
    std::error_code error;
    state.counters["pdf_bytes"] = static_cast<double>(fs::file_size(pdf, error));
    if (error) state.SkipWithError(("no PDF at " + pdf.string()).c_str());
}

void BM_ExportReportPdf(benchmark::State& state) {
    report::PdfExportSettings settings;
    settings.temp_root = bench_dir() / "tmp";
    const fs::path target = bench_dir() / "export.pdf";
    for (auto _ : state) {
        auto answer = report::export_report_pdf(settings, target.string(), report_html());
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
    }
    count_pdf(state, target);
}

void BM_BareChromiumPrintToPdf(benchmark::State& state) {
    const fs::path html = bench_dir() / "report.html";
    std::ofstream(html, std::ios::binary) << report_html();
    const fs::path pdf = bench_dir() / "bare.pdf";
    std::vector<std::string> arguments{"--headless"};
    // As root the browser refuses to start with its sandbox.
    if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
    arguments.push_back("--print-to-pdf=" + pdf.string());
    arguments.push_back("file://" + html.string());
    // Its profile goes to a home folder of the benchmark's own, not the user's.
    platform::ChildCommand command;
    command.program = kChromium;
    command.arguments = arguments;
    command.environment = {{"HOME", (bench_dir() / "home").string()}};
    command.time_limit = 60000ms;
    for (auto _ : state) {
        auto outcome = platform::run_child(command);
        if (!outcome || outcome->exit_code != 0) {
            state.SkipWithError("bare chromium failed");
            return;
        }
    }
    count_pdf(state, pdf);
}

BENCHMARK(BM_ExportReportPdf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareChromiumPrintToPdf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(kChromium)) {
        std::fprintf(stderr, "pdf_bench: no %s on this machine\n", kChromium);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(bench_dir());
    return 0;
}
