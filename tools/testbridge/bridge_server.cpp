#include "bridge_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/embedded_assets.hpp"

namespace pathlyra::testbridge {

namespace {

constexpr std::string_view kTokenHeader = "X-Pathlyra-Token";
constexpr std::string_view kTokenCookie = "pathlyra_token";
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// Events waiting together go out as one message holding their list: a browser spends about as much on a
// message as on its content, and an answer may stream in a hundred thousand pieces.
constexpr std::size_t kEventsPerMessage = 512;

bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string cookie_value(const httplib::Request& request, std::string_view name) {
    std::string cookies = request.get_header_value("Cookie");
    std::string_view rest = cookies;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto pair = rest.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

std::string json_string(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// One event stream: the bus's window sink fills the queue with events as JSON text, the response drains it.
struct EventStream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> events;
};

std::string event_text(std::string_view name, const std::string& payload_text) {
    return "{\"event\":" + json_string(name) + ",\"payload\":" + payload_text + "}";
}

// One event as itself, several as a JSON list of them.
std::string message_data(std::span<const std::string> events) {
    if (events.size() == 1) return events.front();
    std::string data = "[";
    for (const auto& event : events) {
        if (data.size() > 1) data += ',';
        data += event;
    }
    return data + "]";
}

std::string sse_message(const std::string& data) {
    std::string message;
    std::size_t start = 0;
    // A line break inside the data would end the field; each line gets its own "data:" prefix.
    while (true) {
        auto end = data.find('\n', start);
        message +=
            "data: " + data.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return message + "\n";
}

}  // namespace

std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the token");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

struct BridgeServer::Impl {
    app::AppCore& core;
    std::string token;
    httplib::Server server;
    int port = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};  // serve() has returned, or will not listen

    Impl(app::AppCore& core, std::string token) : core(core), token(std::move(token)) {}

    bool authorised(const httplib::Request& request, httplib::Response& response) const {
        std::string own = "127.0.0.1:" + std::to_string(port);
        if (request.get_header_value("Host") != own) return false;
        if (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + own)
            return false;
        if (same_secret(request.get_header_value(std::string(kTokenHeader).c_str()), token)) return true;
        if (same_secret(cookie_value(request, kTokenCookie), token)) return true;
        if (same_secret(request.get_param_value("token"), token)) {
            // The page opened with the token in its address; its own later requests carry the cookie.
            response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
            return true;
        }
        return false;
    }

    void invoke(const httplib::Request& request, httplib::Response& response) {
        std::string name = request.matches[1];
        // The text itself goes on, so that a member given twice inside a record argument is seen and a
        // broken value is named with the argument that holds it.
        command::InvokeArguments arguments = json::Json::object();
        if (!request.body.empty()) arguments = command::ArgumentsText{request.body};
        std::promise<command::CommandAnswer> answered;
        auto future = answered.get_future();
        // Sync commands keep their arrival order on the dispatcher's lanes, as in the window.
        core.dispatcher().invoke(name, std::move(arguments), [&answered](command::CommandAnswer given) {
            answered.set_value(std::move(given));
        });
        command::CommandAnswer answer = future.get();
        std::string body = command::reply_envelope(answer);
        response.set_header("Cache-Control", "no-store");
        response.set_content(body, "application/json");
    }

    void events(httplib::Response& response) {
        auto stream = std::make_shared<EventStream>();
        auto sink_id =
            core.events().attach_window([stream](std::string_view name, const std::string& payload) {
                {
                    std::lock_guard lock(stream->mutex);
                    stream->events.push_back(event_text(name, payload));
                }
                stream->ready.notify_one();
            });
        response.set_header("Cache-Control", "no-store");
        auto greeted = std::make_shared<bool>(false);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, greeted](std::size_t, httplib::DataSink& sink) {
                if (!*greeted) {
                    *greeted = true;
                    std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::vector<std::string> batch;
                {
                    std::unique_lock lock(stream->mutex);
                    auto deadline = std::chrono::steady_clock::now() + kKeepAliveEvery;
                    while (stream->events.empty() && !stopping.load() &&
                           std::chrono::steady_clock::now() < deadline) {
                        stream->ready.wait_for(lock, std::chrono::milliseconds(200));
                    }
                    std::move(stream->events.begin(), stream->events.end(), std::back_inserter(batch));
                    stream->events.clear();
                }
                if (stopping.load()) return false;
                if (batch.empty()) {
                    std::string alive = ": keep-alive\n\n";
                    return sink.write(alive.data(), alive.size());
                }
                for (std::size_t at = 0; at < batch.size(); at += kEventsPerMessage) {
                    auto part = std::span(batch).subspan(at, std::min(kEventsPerMessage, batch.size() - at));
                    std::string message = sse_message(message_data(part));
                    if (!sink.write(message.data(), message.size())) return false;
                }
                return true;
            },
            [this, sink_id](bool) { core.events().unlisten(sink_id); });
    }

    void page(const httplib::Request& request, httplib::Response& response) {
        auto served = app::serve_asset(app::web_assets(), request.path);
        if (!served) {
            response.status = 500;
            response.set_content(served.error(), "text/plain");
            return;
        }
        response.status = served->status;
        response.set_content(std::move(served->body), served->mime);
    }
};

BridgeServer::BridgeServer(app::AppCore& core, std::string token)
    : impl_(std::make_unique<Impl>(core, std::move(token))) {
    auto& server = impl_->server;
    // Event streams and long commands each hold a thread for their whole life.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // A stop waits for every connection's thread, and an idle kept-alive connection (a browser keeps a few)
    // notices it only when its wait for a next request ends: short waits let the bridge end within a second.
    server.set_keep_alive_timeout(1);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (impl_->authorised(request, response)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(R"(/invoke/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        impl_->invoke(request, response);
    });
    server.Get("/events",
               [this](const httplib::Request&, httplib::Response& response) { impl_->events(response); });
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        impl_->page(request, response);
    });
}

BridgeServer::~BridgeServer() {
    stop();
}

int BridgeServer::bind() {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    return impl_->port;
}

bool BridgeServer::serve() {
    bool served = impl_->stopping.load() || impl_->server.listen_after_bind();
    impl_->ended.store(true);
    return served;
}

void BridgeServer::stop() {
    impl_->stopping.store(true);
    // The server's own stop does nothing until it listens: a stop that came between the bind and the
    // listening (a signal right after the start) waits for the listening instead of being lost.
    while (!impl_->ended.load()) {
        if (impl_->server.is_running()) {
            impl_->server.stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace pathlyra::testbridge
