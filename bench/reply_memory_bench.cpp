// Peak memory of the process while a peer answers more than any caller needs: an endless token-service
// reply, a 1 GB public-IP reply, and for comparison a client that collects 256 MB without a limit (what every
// caller did before replies were bounded; larger sizes would exhaust a shared machine).
// Run one scenario per process, since the peak only grows: reply_memory_bench token|public-ip|unbounded
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "ai/temp_token.hpp"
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
    } else if (scenario == "unbounded") {
        auto client = net::HttpClient::create();
        auto response = client->get(server.url("/big"), net::ReplyLimit::unbounded());
        outcome =
            response ? std::to_string(response->body.size()) + " bytes collected" : response.error().text;
    } else {
        std::fprintf(stderr, "usage: %s token|public-ip|unbounded\n", argv[0]);
        return 2;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-10s peak %.0f MB -> %.0f MB in %.2f s: %s\n", std::string(scenario).c_str(), before,
                peak_mb(), seconds, outcome.c_str());
    return 0;
}
