#pragma once
// A speed-test server for tests and benchmarks: GET /lantest.bin answers as many bytes as asked for
// (?bytes=N, 1 GiB by default) and POST / counts what it receives. Tests can make it refuse, or stall
// until it is stopped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "support/http_server.hpp"

namespace pathlyra::test_support {

class SpeedServer {
  public:
    SpeedServer() {
        server_.server.Get(
            "/lantest.bin", [this](const httplib::Request& request, httplib::Response& response) {
                ++download_requests;
                if (download_status != 200) {
                    response.status = download_status;
                    return;
                }
                std::uint64_t size =
                    request.has_param("bytes") ? std::stoull(request.get_param_value("bytes")) : (1ull << 30);
                ++downloads_in_flight;
                response.set_content_provider(
                    size, "application/octet-stream",
                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                        if (offset > 0 && stall_download_body) wait_for_stop();
                        std::size_t take = std::min(length, block_.size());
                        return sink.write(block_.data(), take);
                    },
                    [this](bool) { --downloads_in_flight; });
            });
        server_.server.Post("/", [this](const httplib::Request&, httplib::Response& response,
                                        const httplib::ContentReader& reader) {
            ++upload_requests;
            ++uploads_in_flight;
            struct Done {
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{uploads_in_flight};
            if (stall_upload) wait_for_stop();
            // A refusal at once leaves the body unread, as a server without the route does.
            if (upload_status != 200 && !refuse_after_reading) {
                response.status = upload_status;
                return;
            }
            // The first bytes of the body, to tell a body that starts with the payload from one that does
            // not.
            std::string head;
            std::uint64_t read = 0;
            reader([&](const char* data, size_t length) {
                head.append(data, std::min(length, kHeadBytes - head.size()));
                uploaded_bytes += length;
                read += length;
                return upload_answer_after == 0 || read < upload_answer_after;
            });
            if (head.empty())
                ++empty_uploads;
            else if (head != kPayloadHead)
                ++uploads_off_payload;
            response.status = upload_status;
            response.set_content("ok", "text/plain");
        });
    }
    ~SpeedServer() { stop(); }

    void start(const std::string& host = "127.0.0.1", int port = 0) { server_.start(host, port); }
    void stop() {
        {
            std::lock_guard lock(stop_mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_.stop();
    }
    std::string download_url() const { return server_.url("/lantest.bin"); }
    std::string upload_url() const { return server_.url("/"); }
    httplib::Server& raw() { return server_.server; }

    std::atomic<int> download_status{200};
    std::atomic<int> upload_status{200};
    std::atomic<bool> refuse_after_reading{false};  // read the whole upload before answering upload_status
    std::atomic<bool> stall_download_body{false};   // send the first block, then nothing until stopped
    std::atomic<bool> stall_upload{false};          // neither read an upload nor answer it until stopped
    // Answer an upload once this many bytes of it were read, leaving the rest unread; 0 reads it all.
    std::atomic<std::uint64_t> upload_answer_after{0};
    std::atomic<std::uint64_t> uploaded_bytes{0};
    std::atomic<int> download_requests{0};
    std::atomic<int> upload_requests{0};
    // Answers still being sent, and uploads whose handler has not yet answered.
    std::atomic<int> downloads_in_flight{0};
    std::atomic<int> uploads_in_flight{0};
    // Uploads read whose body did not start with the speed test's payload (17, 54, 91, ...), and those
    // whose body was empty.
    std::atomic<int> uploads_off_payload{0};
    std::atomic<int> empty_uploads{0};

  private:
    static constexpr std::size_t kHeadBytes = 8;
    static constexpr std::string_view kPayloadHead{"\x11\x36\x5b\x80\xa5\xca\xef\x19", kHeadBytes};

    void wait_for_stop() {
        std::unique_lock lock(stop_mutex_);
        stopped_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
    }

    std::string block_ = std::string(256 * 1024, 'd');
    std::mutex stop_mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    LoopbackServer<> server_;
};

}  // namespace pathlyra::test_support
