#pragma once
// The load generators of the speed test: download workers fetch a file over and over, upload workers
// send an endless body over and over; each adds what it moves to the phase's byte counter and stops by
// itself at the phase deadline or when its run is no longer current.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "net/http_client.hpp"

namespace pathlyra::speed {

inline constexpr std::size_t kUploadPayloadBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kUploadChunkBytes = 64 * 1024;

// 4 MiB whose byte i is (17 + 37 i) mod 251; built once per run and shared read-only.
std::shared_ptr<const std::string> build_upload_payload();

// What the workers of one phase share with the run.
struct PhaseShared {
    std::atomic<std::uint64_t> bytes{0};        // reset once by the run at the end of the warm-up
    std::atomic<std::uint64_t> moved_total{0};  // never reset: did anything move at all
    std::atomic<bool> any_answer{false};        // some request got a usable answer
    Guarded<std::string> last_failure;          // the latest request failure, for the phase's error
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
// Each chunk is counted when it is handed to the client.
class UploadChunkStream {
  public:
    explicit UploadChunkStream(const WorkerParams& params) : params_(&params) {}
    std::optional<std::string> next();
    std::uint64_t handed_over() const { return offset_; }

  private:
    const WorkerParams* params_;
    std::uint64_t offset_ = 0;
};

void download_worker(const WorkerParams& params);
void upload_worker(const WorkerParams& params);

}  // namespace pathlyra::speed
