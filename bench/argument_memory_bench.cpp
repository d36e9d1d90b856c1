// Peak memory of the process while commands take the largest argument texts they accept, printed beside the
// texts' own size. One at a time: a report of 16 MiB handed over as one text, a JSON payload of report rows
// of that size, and the densest payload the value budget lets through (an empty object per 8 bytes); for
// comparison, the same size of empty objects read without a budget (what every command did before).
// Four at once, as four invocations that may run together: the reports, the densest payloads, and objects
// of 1.7 M short members (as payloads, and sent to a command without arguments); for comparison, the same
// four texts of members parsed at once by plain nlohmann::json.
// Run one scenario per process, since the peak only grows:
//   argument_memory_bench report|rows|dense|unbounded|four-report|four-dense|four-members|four-no-args|
//                         four-members-nlohmann
#include <sys/resource.h>

#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    text += close;
    text += '}';
    return text;
}

// {"payload":{"a0":0,"a1":0,…}} of `total` bytes: about 1.7 M members in 16 MiB.
std::string members_of(std::size_t total) {
    std::string text = R"({"payload":{)";
    text.reserve(total);
    for (std::size_t i = 0;; ++i) {
        std::string member = (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
        if (text.size() + member.size() + 2 > total) break;
        text += member;
    }
    text.append(total - 2 - text.size(), ' ');
    text += "}}";
    return text;
}

std::string text_for(std::string_view scenario) {
    const std::size_t limit = kReportArgumentBytes;
    if (scenario == "report" || scenario == "four-report")
        return arguments_of("htmlContent", limit, "\"", "<td>站点 \\\"示例\\\"</td>\\n", "\"");
    if (scenario == "rows")
        return arguments_of("payload", limit, "[",
                            R"({"name":"示例站点","host":"www.example.com","avgMs":12.5})", "]");
    if (scenario == "dense" || scenario == "four-dense")
        return arguments_of("payload", limit - 2 * kArgumentValueAllowance, "[", "{}     ", "]");
    if (scenario == "unbounded") return arguments_of("payload", limit, "[", "{}", "]");
    if (scenario.starts_with("four-members") || scenario == "four-no-args") return members_of(limit);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc == 2 ? argv[1] : "";
    const std::string text = text_for(scenario);
    if (text.empty()) {
        std::fprintf(stderr,
                     "usage: argument_memory_bench report|rows|dense|unbounded|four-report|four-dense|"
                     "four-members|four-no-args|four-members-nlohmann\n");
        return 2;
    }
    std::vector<std::string> texts(scenario.starts_with("four-") ? 4 : 1, text);
    const double before = peak_mb();
    std::vector<std::string> outcomes(texts.size());
    if (scenario == "unbounded" || scenario == "four-members-nlohmann") {
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            readers.emplace_back([&outcome = outcomes[i], &given = texts[i]] {
                if (given.starts_with(R"({"payload":{)")) {
                    auto parsed = nlohmann::json::parse(given, nullptr, false);
                    outcome = parsed.is_discarded() ? "refused" : "read";
                } else {
                    auto parsed = json::parse(given);
                    outcome = parsed ? "read" : parsed.error();
                }
            });
        }
        for (auto& reader : readers) reader.join();
    } else {
        test_support::CommandHarness harness;
        // Async here, so that four invocations are read at once; the program's exports take the long lane,
        // one at a time, and are bounded by it as well.
        add(harness.registry, "export_report_html", Mode::async,
            arg<std::string>("htmlContent", kReportArgumentBytes),
            [](std::string html) { return Result<std::size_t>(html.size()); });
        add(harness.registry, "export_report_json", Mode::async,
            arg<json::Json>("payload", kReportArgumentBytes),
            [](json::Json payload) { return Result<std::size_t>(payload.size()); });
        add(harness.registry, "get_login_status", Mode::async, [] { return Result<bool>(false); });
        const std::string command = scenario == "four-no-args" ? "get_login_status"
                                    : scenario == "report" || scenario == "four-report"
                                        ? "export_report_html"
                                        : "export_report_json";
        std::vector<std::future<CommandAnswer>> answers;
        for (std::string& given : texts) {
            auto answered = std::make_shared<std::promise<CommandAnswer>>();
            answers.push_back(answered->get_future());
            harness.dispatcher.invoke(
                command, ArgumentsText{std::move(given)},
                [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); });
        }
        for (std::size_t i = 0; i < answers.size(); ++i) {
            auto got = answers[i].get();
            outcomes[i] = got ? "accepted" : got.error();
        }
    }
    std::printf("%-22s %zu × text %5.1f MB  peak %7.1f MB (with the texts alone %.1f MB) %s\n",
                scenario.c_str(), texts.size(), text.size() / 1048576.0, peak_mb(), before,
                outcomes.front().c_str());
    return 0;
}
