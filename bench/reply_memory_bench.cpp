// Peak memory of the process while a peer answers more than any caller needs: an endless token-service
// reply, a 1 GB public-IP reply, a 20 MB error report of the chat service inside its stream or as its whole
// answer, and for comparison a client that collects 256 MB without a limit (what every caller did before
// replies were bounded; larger sizes would exhaust a shared machine).
// Run one scenario per process, since the peak only grows:
//   reply_memory_bench token|public-ip|stream-error|plain-error|unbounded
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ai/service/api_client.hpp"
#include "ai/service/temp_token.hpp"
#include "core/log.hpp"
#include "host/public_ip.hpp"
#include "net/http_client.hpp"
#include "support/http_server.hpp"

namespace {

using namespace pathlyra;

double peak_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// `total` bytes of `fill` in 64 KiB pieces, or without end when total is zero.
void serve_flood(httplib::Response& response, std::size_t total, char fill, std::string_view type) {
    auto provider = [fill](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string piece(std::min<std::size_t>(length, 65536), fill);
        (void)offset;
        return sink.write(piece.data(), piece.size());
    };
    if (total > 0) {
        response.set_content_provider(total, std::string(type), provider);
    } else {
        response.set_chunked_content_provider(std::string(type), [fill](size_t, httplib::DataSink& sink) {
            std::string piece(65536, fill);
            return sink.write(piece.data(), piece.size());
        });
    }
}

// A 20 MB error report that carries the key, as one event-stream line or as the whole answer. It is made
// before the first measurement, so that only the client's share shows.
std::shared_ptr<const std::string> error_report(bool in_stream, std::string_view key) {
    // Built in place: a temporary copy would raise the peak before it is first read.
    auto report = std::make_shared<std::string>();
    report->reserve((std::size_t{20} << 20) + 128);
    *report += in_stream ? "data: " : "";
    *report += R"({"error":{"message":")";
    *report += key;
    *report += ' ';
    report->append(std::size_t{20} << 20, 'x');
    *report += R"("}})";
    *report += in_stream ? "\n\n" : "";
    return report;
}

// The chat service's error report through the streamed request: the error text and what the log took.
std::string chat_error(int port, std::string_view key) {
    auto logs = std::filesystem::temp_directory_path() / ("reply_memory_bench." + std::to_string(::getpid()));
    (void)log::open_log(logs);
    ai::AiSettings settings;
    settings.apiUrl = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    settings.apiKey = std::string(key);
    auto client = ai::create_api_client(settings);
    records::ChatMessage question;
    question.role = "user";
    question.content = "?";
    auto answer = client->chat_completion_stream({question}, std::nullopt, [](std::string_view) {});
    log::close_log();
    auto logged = std::filesystem::file_size(logs / log::kLogFileName);
    std::filesystem::remove_all(logs);
    std::string text = answer ? std::string("an answer") : answer.error().text;
    return std::to_string(text.size()) +
           "-byte error text (key shown: " + (text.find(key) == std::string::npos ? "no" : "yes") + "), " +
           std::to_string(logged) + "-byte log: " + text.substr(0, 60);
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view scenario = argc > 1 ? argv[1] : "";
    test_support::LoopbackServer<> server;
    server.server.Post("/token", [](const httplib::Request&, httplib::Response& response) {
        serve_flood(response, 0, ' ', "application/json");
    });
    server.server.Get("/ip", [](const httplib::Request&, httplib::Response& response) {
        serve_flood(response, std::size_t{1} << 30, ' ', "text/plain");
    });
    server.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        serve_flood(response, std::size_t{256} << 20, 'x', "application/octet-stream");
    });
    constexpr std::string_view kChatKey = "sk-bench-chat-key";
    const bool in_stream = scenario == "stream-error";
    auto report = error_report(in_stream, kChatKey);
    server.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(report->size(), in_stream ? "text/event-stream" : "application/json",
                                      [report](size_t offset, size_t length, httplib::DataSink& sink) {
                                          return sink.write(report->data() + offset,
                                                            std::min<std::size_t>(length, 65536));
                                      });
    });
    server.start();

    double before = peak_mb();
    auto started = std::chrono::steady_clock::now();
    std::string outcome;
    if (scenario == "token") {
        ai::AiServiceSettings settings;
        settings.token_service = "http://127.0.0.1:" + std::to_string(server.port);
        settings.proxy_key = std::string("bench-proxy-key-18");
        settings.local_address_probe = "127.0.0.1";
        auto token = ai::fetch_temp_token(settings, "A1024");
        outcome = token ? "a key" : token.error();
    } else if (scenario == "public-ip") {
        outcome = host::lookup_public_ip({server.url("/ip")}, std::chrono::seconds(30));
    } else if (scenario == "stream-error" || scenario == "plain-error") {
        outcome = chat_error(server.port, kChatKey);
    } else if (scenario == "unbounded") {
        auto client = net::HttpClient::create();
        auto response = client->get(server.url("/big"), net::ReplyLimit::unbounded());
        outcome =
            response ? std::to_string(response->body.size()) + " bytes collected" : response.error().text;
    } else {
        std::fprintf(stderr, "usage: %s token|public-ip|stream-error|plain-error|unbounded\n", argv[0]);
        return 2;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-10s peak %.0f MB -> %.0f MB in %.2f s: %s\n", std::string(scenario).c_str(), before,
                peak_mb(), seconds, outcome.c_str());
    return 0;
}
