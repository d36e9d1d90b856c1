#pragma once
// The speed test: a download phase, then an upload phase, each a warm-up and a measurement window with
// six workers, reported ten times a second as "speed_progress" and stored at the end.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/clock.hpp"
#include "core/event_bus.hpp"
#include "core/json/value.hpp"
#include "core/records/speed_records.hpp"
#include "core/result.hpp"
#include "core/run_slot.hpp"
#include "speed/rate_tracker.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::speed {

inline constexpr std::string_view kSpeedProgressEvent = "speed_progress";
inline constexpr std::string_view kSpeedTestCancelled = "speed test cancelled";
// A phase in which the server accepted no request fails with one of these followed by the cause; every
// caller (page, assistant tool, skill) shows this text.
inline constexpr std::string_view kDownloadFailed = "下行测速失败，测速服务器未接受请求：";
inline constexpr std::string_view kUploadFailed = "上行测速失败，测速服务器未接受请求：";
inline constexpr std::string_view kNoAnswerCause = "服务器没有应答";
inline constexpr std::uint16_t kDefaultDownloadPort = 10808;
inline constexpr std::uint16_t kDefaultUploadPort = 11356;
inline constexpr std::string_view kDefaultDownloadPath = "/lantest.bin";

// Payload of "speed_progress".
struct SpeedProgress {
    std::string phase;  // "warmup", "download", "upload" or "done"
    double download_mbps = 0;
    double upload_mbps = 0;
    double latency_ms = 0;
    double jitter_ms = 0;
    double timestamp = 0;  // seconds
    double progress = 0;   // 0 to 1
};

constexpr auto json_record(std::type_identity<SpeedProgress>) {
    using namespace pathlyra::json;
    return record<SpeedProgress>(
        "SpeedProgress", field("phase", &SpeedProgress::phase),
        field("download_mbps", &SpeedProgress::download_mbps),
        field("upload_mbps", &SpeedProgress::upload_mbps), field("latency_ms", &SpeedProgress::latency_ms),
        field("jitter_ms", &SpeedProgress::jitter_ms), field("timestamp", &SpeedProgress::timestamp),
        field("progress", &SpeedProgress::progress));
}

// The windows of a phase. The real test uses the defaults; tests shorten them.
struct SpeedTiming {
    std::chrono::milliseconds warmup{5000};
    std::chrono::milliseconds measurement{10000};
    std::chrono::milliseconds tick{100};
    std::chrono::milliseconds worker_stagger{300};
    std::chrono::milliseconds request_limit{25000};
    std::chrono::milliseconds retry_pause{60};
    // A phase whose finished requests were all refused ends this long after its start, instead of drawing
    // a flat zero line to its end; by then every worker has had its first answer.
    std::chrono::milliseconds refusal_verdict{2000};
    RateTrackerTiming tracker{};
};

// The provider's speed-test server, a setting of the deployment.
struct SpeedTestServer {
    std::string host;
    std::string default_download_url() const;
    std::string default_upload_url() const;
};

// The deployment settings' key that names the server's host.
inline constexpr std::string_view kSpeedTestServerSetting = "speedTestServer";
// A test that needs a default address while that setting names no host.
inline constexpr std::string_view kSpeedTestServerNotSet =
    "未配置测速服务器：请在 pathlyra.json 中设置 speedTestServer";

// The server named by the settings value: a text host; anything else leaves the host empty.
SpeedTestServer speed_test_server_from_setting(const json::Json* value);

// A newer start supersedes the running test; a stop ends it. The server is the deployment's, read when
// the subsystem is installed.
struct SpeedTestState {
    RunSlot runs;
    SpeedTestServer server;
};

struct SpeedTestRequest {
    std::optional<std::string> download_url;
    std::optional<std::string> upload_url;
    std::optional<std::string> scene;
};

// What a test takes from its surroundings besides its server: registered once at start-up, for the
// command and the AI layer.
struct SpeedTestEnvironment {
    const Clock* clock = &system_clock();
    SpeedTiming timing{};  // the real windows; tests shorten them
};

struct SpeedTestContext {
    EventBus& events;
    store::DataStoreState& store;
    SpeedTestState& state;
    SpeedTestServer server;
    SpeedTiming timing{};
    const Clock* clock = &system_clock();
};

// Trimmed; "https://" put in front unless the text begins with http:// or https:// in any letter case.
std::string normalize_speed_url(std::string_view url);

// The whole run; "speed test cancelled" when a stop or a newer start made it stale, the phase's failure
// text when no request of a phase was accepted (early, once the refusal verdict is due), or
// kSpeedTestServerNotSet before anything starts.
Result<records::SpeedTestResult> perform_speed_test(SpeedTestContext& context,
                                                    const SpeedTestRequest& request);

json::Json speed_test_result_to_value(const records::SpeedTestResult& result);

}  // namespace pathlyra::speed
