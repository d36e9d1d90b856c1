// Peak memory of the process while one command takes the largest argument text it accepts, printed beside
// the text's own size: a report of 16 MiB handed over as one text, a JSON payload of report rows of that
// size, and the densest payload the value budget lets through (an empty object per 8 bytes). For
// comparison, the same size of empty objects read without a budget (what every command did before).
// Run one scenario per process, since the peak only grows:
//   argument_memory_bench report|rows|dense|unbounded
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "command/declare.hpp"
#include "core/json/json.hpp"
#include "support/command_harness.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::command;

double peak_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// {"<key>": <body filling the text up to `total` bytes>}
std::string arguments_of(std::string_view key, std::size_t total, std::string_view open,
                         std::string_view item, std::string_view close) {
    std::string text = "{\"" + std::string(key) + "\":" + std::string(open);
    std::size_t end = total - close.size() - 1;
    text.reserve(total);
    for (bool first = true; text.size() + item.size() + 1 <= end; first = false) {
        if (!first) text += ',';
        text += item;
    }
    text.append(end - text.size(), ' ');
    return text + std::string(close) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario = argc == 2 ? argv[1] : "";
    const std::size_t limit = kMaxArgumentTextBytes;
    std::string text;
    if (scenario == "report") {
        text = arguments_of("htmlContent", limit, "\"", "<td>站点 \\\"示例\\\"</td>\\n", "\"");
    } else if (scenario == "rows") {
        text = arguments_of("payload", limit, "[",
                            R"({"name":"示例站点","host":"www.example.com","avgMs":12.5})", "]");
    } else if (scenario == "dense") {
        text = arguments_of("payload", limit - 2 * kArgumentValueAllowance, "[", "{}     ", "]");
    } else if (scenario == "unbounded") {
        text = arguments_of("payload", limit, "[", "{}", "]");
    } else {
        std::fprintf(stderr, "usage: argument_memory_bench report|rows|dense|unbounded\n");
        return 2;
    }
    double before = peak_mb();
    if (scenario == "unbounded") {
        auto parsed = json::parse(text);
        std::printf("%-10s text %6.1f MB  peak %7.1f MB (%s)\n", scenario.c_str(), text.size() / 1048576.0,
                    peak_mb(), parsed ? "read" : parsed.error().c_str());
        return 0;
    }
    test_support::CommandHarness harness;
    add(harness.registry, "export_report_pdf", Mode::sync_long, arg<std::string>("htmlContent"),
        [](std::string html) { return Result<std::size_t>(html.size()); });
    add(harness.registry, "export_report_json", Mode::sync_long, arg<json::Json>("payload"),
        [](json::Json payload) { return Result<std::size_t>(payload.size()); });
    auto answer = harness.call_with(scenario == "report" ? "export_report_pdf" : "export_report_json",
                                    ArgumentsText{std::move(text)});
    std::printf("%-10s text %6.1f MB  peak %7.1f MB (before the command %.1f MB) %s\n", scenario.c_str(),
                limit / 1048576.0, peak_mb(), before, answer ? "accepted" : answer.error().c_str());
    return 0;
}
