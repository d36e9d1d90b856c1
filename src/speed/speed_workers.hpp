#pragma once
// The load generators of the speed test: download workers fetch a file over and over, upload workers
// send an endless body over and over; each adds what it moves to the phase's byte counter and stops by
// itself at the phase deadline or when its run is no longer current.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "net/http_client.hpp"

namespace pathlyra::speed {

inline constexpr std::size_t kUploadPayloadBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kUploadChunkBytes = 64 * 1024;
inline constexpr std::size_t kUploadReplyBytes = 64 * 1024;
// Redirects followed at most for one request, wherever they lead; the next request starts again at the
// given address. A download's are followed by the client, an upload's by its worker (a streamed body cannot
// be sent twice: each hop sends a new one from the payload).
inline constexpr int kMaxRedirects = 5;
// A request redirected once more than that: kTooManyRedirectsStart + the given URL + kTooManyRedirectsText.
inline constexpr std::string_view kTooManyRedirectsStart = "测速地址 ";
inline constexpr std::string_view kTooManyRedirectsText =
    " 重定向超过 5 次仍未到达测速服务器，请检查测速服务器的设置，或把测速地址改为重定向最终到达的地址";

// 4 MiB whose byte i is (17 + 37 i) mod 251; built once per run and shared read-only.
std::shared_ptr<const std::string> build_upload_payload();

// What the workers of one phase share with the run.
struct PhaseShared {
    // Bytes moved in the measurement window: received in accepted downloads, handed over in uploads.
    std::atomic<std::uint64_t> bytes{0};
    // Bytes of the window whose upload ended without being accepted; they were counted in `bytes` too.
    std::atomic<std::uint64_t> taken_back{0};
    // Which window the two counters belong to: the run starts a new one at the end of the warm-up.
    std::atomic<std::uint64_t> window{0};
    std::atomic<bool> accepted{false};  // some request got an answer that took it
    // Some request ended refused: an error status, a connection turned down, an address the client cannot
    // use, or more redirects than it follows. A request still under way is neither.
    std::atomic<bool> refused{false};
    // The latest refusal, else the latest failure: the cause of the phase's error.
    struct Failure {
        std::string text;
        bool refusal = false;
        std::string cause{};  // the client's own words of a failed request, for the log
    };
    Guarded<Failure> last_failure;

    void start_window();
    // Adds what a request that was not accepted counted in `window`, unless a newer window has begun since.
    void take_back(std::uint64_t window, std::uint64_t bytes);
    // Bytes in the window once those of requests that were not accepted are taken out.
    std::uint64_t window_bytes() const;

  private:
    // A take-back must not land in the window after the one it belongs to.
    std::mutex window_change_;
};

struct WorkerParams {
    std::string url;
    std::chrono::milliseconds start_delay{0};
    std::chrono::steady_clock::time_point deadline;
    std::stop_token stop;  // requested when the run stops or the phase ends early
    std::shared_ptr<const net::HttpClient> client;
    std::shared_ptr<PhaseShared> phase;
    std::shared_ptr<const std::string> payload;  // upload workers only
    std::chrono::milliseconds retry_pause{60};
    const Clock* clock = &system_clock();
};

// Go on only while before the deadline and not stopped.
bool worker_may_go_on(const WorkerParams& params);

// The request body of one upload: 64 KiB copies of the payload, cycling, until the worker may not go on.
// Each chunk counts as soon as it is handed to the client, so that the live rate follows the line; a
// request that ends without an answer accepting it takes back what it counted in the current window.
class UploadChunkStream {
  public:
    explicit UploadChunkStream(const WorkerParams& params) : params_(&params) {}
    std::optional<std::string> next();
    void take_back();

  private:
    const WorkerParams* params_;
    std::uint64_t offset_ = 0;
    std::uint64_t window_ = 0;
    std::uint64_t counted_in_window_ = 0;
};

void download_worker(const WorkerParams& params);
void upload_worker(const WorkerParams& params);

}  // namespace pathlyra::speed
