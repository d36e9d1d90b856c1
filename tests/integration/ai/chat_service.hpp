#pragma once
// A chat-completions service of the test's own on loopback: it answers each POST to /v1/chat/completions
// with the next scripted reply, sent piece by piece as chunks of its own, and records every request.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"

namespace pathlyra::testing {

struct ScriptedReply {
    std::chrono::milliseconds head_delay{0};  // before the head is sent (cut short by stop())
    int status = 200;
    std::optional<std::string> content_type = "text/event-stream";  // none: no Content-Type header
    std::vector<std::string> pieces;                                // each written as a chunk of its own
    std::chrono::milliseconds gap{0};                               // before every piece but the first
    bool cut = false;  // the connection breaks after the pieces instead of ending the body
    // Called once the pieces are written; the reply ends when it returns (it may wait for stop()).
    std::function<void()> then;
};

struct RecordedRequest {
    std::string path, authorization, content_type, body;
};

class ChatService {
  public:
    ChatService() {
        server_.server.Post("/v1/chat/completions",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                answer(request, response);
                            });
        server_.start();
    }
    ~ChatService() {
        stop();
        server_.stop();
    }

    std::string base_url() const { return server_.url("/v1"); }
    int port() const { return server_.port; }

    void script(ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
    }
    // For every request without a scripted reply.
    void script_always(std::function<ScriptedReply(const RecordedRequest&)> make) {
        std::lock_guard lock(mutex_);
        make_ = std::move(make);
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Ends every reply that is waiting in its `then`.
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // For `then`: waits until stop() or the time has passed.
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return stopping_; });
    }
    // For `then`: waits until `count` requests have arrived (or stop()); true when they did.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return stopping_ || requests_.size() >= count; }) &&
               !stopping_;
    }

  private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.path, request.get_header_value("Authorization"),
                                 request.get_header_value("Content-Type"), request.body};
        std::optional<ScriptedReply> scripted;
        std::function<ScriptedReply(const RecordedRequest&)> make;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            changed_.notify_all();
            if (!replies_.empty()) {
                scripted = std::move(replies_.front());
                replies_.pop_front();
            }
            make = make_;
        }
        // Made outside the lock: a maker may look at the requests or wait for more.
        ScriptedReply reply =
            scripted ? std::move(*scripted)
            : make
                ? make(recorded)
                : ScriptedReply{.status = 500, .content_type = "text/plain", .pieces = {"no reply scripted"}};
        if (reply.head_delay.count() > 0) wait(reply.head_delay);
        response.status = reply.status;
        response.set_chunked_content_provider(
            reply.content_type.value_or(""), [reply](std::size_t, httplib::DataSink& sink) {
                for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
                    if (i > 0 && reply.gap.count() > 0) std::this_thread::sleep_for(reply.gap);
                    if (!sink.write(reply.pieces[i].data(), reply.pieces[i].size())) return false;
                }
                if (reply.then) reply.then();
                if (reply.cut) return false;
                sink.done();
                return true;
            });
        if (!reply.content_type) response.headers.erase("Content-Type");
    }

    test_support::LoopbackServer<> server_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ScriptedReply> replies_;
    std::function<ScriptedReply(const RecordedRequest&)> make_;
    std::vector<RecordedRequest> requests_;
    bool stopping_ = false;
};

// Event-stream lines of one chunk whose first choice carries `delta`.
inline std::string sse_chunk(const std::string& delta, const std::string& finish_reason = "null") {
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" +
           delta + R"(,"finish_reason":)" + finish_reason + "}]}\n\n";
}

inline std::string plain_reply(const std::string& message) {
    return R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":)" + message +
           R"(,"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})";
}

}  // namespace pathlyra::testing
