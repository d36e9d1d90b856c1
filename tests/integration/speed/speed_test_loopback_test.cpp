#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "core/rounding.hpp"
#include "speed/speed_run.hpp"
#include "speed/speed_workers.hpp"
#include "store/history_fault.hpp"
#include "store/store_startup.hpp"
#include "support/raw_http_server.hpp"
#include "support/speed_server.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::speed;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Windows shortened by a factor of ten, the tracker's decay and sampling points with them.
SpeedTiming short_timing() {
    SpeedTiming timing;
    timing.warmup = 500ms;
    timing.measurement = 1000ms;
    timing.tick = 20ms;
    timing.worker_stagger = 30ms;
    timing.request_limit = 5000ms;
    timing.tracker = {200, 1000, 400};
    return timing;
}

// The system's time; armed, it calls a hook the next time the store reads the wall clock.
class StoreClock final : public Clock {
  public:
    std::int64_t now_ms() const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = std::exchange(on_next_read_, nullptr);
        }
        if (hook) hook();
        return system_clock().now_ms();
    }
    Steady::time_point steady_now() const override { return system_clock().steady_now(); }
    void on_next_read(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_next_read_ = std::move(hook);
    }

  private:
    mutable std::mutex mutex_;
    mutable std::function<void()> on_next_read_;
};

// The run's monotonic clock, moved by its events: it stands still between two events and moves one tick at
// each (`step`, called by the test's listener), so every event's time is exact however late a busy machine
// runs it. Workers read the same time until `end_workers`: from then on, every worker thread that had read
// it before reads a time past every deadline, and so ends at its next check. The run is the thread that
// made the clock.
class EventClock final : public Clock {
  public:
    explicit EventClock(std::chrono::milliseconds tick) : tick_(tick) {}
    std::int64_t now_ms() const override { return system_clock().now_ms(); }
    Steady::time_point steady_now() const override {
        if (std::this_thread::get_id() != run_thread_) {
            // When this thread first read this clock: a worker started after an ending is not ended by it.
            thread_local const EventClock* read_by = nullptr;
            thread_local int endings_then = 0;
            if (read_by != this) {
                read_by = this;
                endings_then = endings_.load();
            }
            if (endings_.load() > endings_then) return Steady::time_point::max();
        }
        return Steady::time_point(std::chrono::milliseconds(now_.load()));
    }
    void step() { now_ += tick_.count(); }
    void end_workers() { ++endings_; }

  private:
    std::chrono::milliseconds tick_;
    std::thread::id run_thread_ = std::this_thread::get_id();
    std::atomic<std::int64_t> now_{1'000'000};
    std::atomic<int> endings_{0};
};

// Whether `done` came true within 60 s.
bool wait_until(const std::function<bool()>& done) {
    auto deadline = Steady::now() + 60s;
    while (!done()) {
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One measurement tick as the events report it: whole milliseconds since the window start, and the rate.
struct Tick {
    double t_ms;
    double rate;
};

class SpeedTestLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        auto opened = store::init_data_store(dir.path(), store_clock);
        ASSERT_TRUE(opened) << opened.error();
        data_store = *opened;
        bus.listen(std::string(kSpeedProgressEvent), [this](const json::Json& payload) {
            std::function<void(const json::Json&)> hook;
            {
                std::lock_guard lock(events_mutex);
                events.push_back(payload);
                hook = on_event;
            }
            if (hook) hook(payload);
        });
    }

    // No server setting: every test here names its addresses, which must be enough.
    // Whether the run started on another thread has begun (a stop before that would miss it), within 60 s.
    bool run_begun() {
        for (int i = 0; i < 6000 && state.runs.active_runs() == 0; ++i) std::this_thread::sleep_for(10ms);
        return state.runs.active_runs() > 0;
    }
    SpeedTestContext context(SpeedTiming timing = short_timing(), const Clock* clock = &system_clock()) {
        return SpeedTestContext{bus, *data_store, state, SpeedTestServer{}, timing, clock};
    }
    void clear_events() {
        std::lock_guard lock(events_mutex);
        events.clear();
    }
    SpeedTestRequest request(const std::string& scene = "live") {
        return SpeedTestRequest{server.download_url(), server.upload_url(), scene};
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        return test_support::sqlite_rows(data_store->db_path, sql);
    }
    std::vector<json::Json> received() {
        std::lock_guard lock(events_mutex);
        return events;
    }
    void when_event(std::function<void(const json::Json&)> hook) {
        std::lock_guard lock(events_mutex);
        on_event = std::move(hook);
    }

    // The measurement ticks of one phase ("download" or "upload").
    std::vector<Tick> ticks(const std::string& phase) {
        std::vector<Tick> out;
        std::string rate_key = phase + "_mbps";
        for (const auto& event : received())
            if (event["phase"] == phase)
                out.push_back(
                    {std::round(event["timestamp"].get<double>() * 1000), event[rate_key].get<double>()});
        return out;
    }

    test_support::TempDir dir;
    test_support::SpeedServer server;
    StoreClock store_clock;
    std::shared_ptr<store::DataStoreState> data_store;
    EventBus bus;
    speed::SpeedTestState state;
    std::mutex events_mutex;
    std::vector<json::Json> events;
    std::function<void(const json::Json&)> on_event;
};

TEST_F(SpeedTestLoopback, MeasuresBothDirectionsReportsProgressAndStores) {
    auto ctx = context();
    auto result = perform_speed_test(ctx, request());
    ASSERT_TRUE(result) << result.error();
    // How fast a busy machine moves bytes over loopback is no verdict: that they were moved and measured is.
    EXPECT_GT(result->download_mbps, 0);
    EXPECT_GT(result->upload_mbps, 0);
    EXPECT_GT(server.uploaded_bytes.load(), 0u);

    auto seen = received();
    ASSERT_FALSE(seen.empty());
    std::vector<std::string> phases;
    double last_progress = 0;
    for (const auto& event : seen) {
        std::string phase = event["phase"];
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        EXPECT_GE(event["progress"].get<double>(), last_progress);
        last_progress = event["progress"];
        EXPECT_EQ(event["latency_ms"], 0);
        if (phase == "download") {
            EXPECT_LE(event["progress"].get<double>(), 0.5);
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"warmup", "download", "warmup", "upload", "done"}));
    EXPECT_EQ(seen.back()["timestamp"], 30);
    EXPECT_EQ(seen.back()["progress"], 1);
    EXPECT_EQ(seen.back()["download_mbps"], result->download_mbps);

    auto stored = rows(
        "SELECT r.scene, r.status, s.download_mbps, s.raw_json FROM speed_results s "
        "JOIN collection_runs r ON r.id = s.run_id WHERE r.module = 'speed'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], "live");
    EXPECT_EQ(stored[0][1], "completed");
    EXPECT_EQ(stored[0][3], json::to_text(*result));
}

// The history file went away under the running program: the figures are still answered, with why they were
// not kept, in the staff's words; the page reads that member.
TEST_F(SpeedTestLoopback, AResultTheHistoryCannotKeepIsAnsweredWithItsFiguresAndWhy) {
    std::filesystem::remove(data_store->db_path);
    auto ctx = context();
    auto result = perform_speed_test(ctx, request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_GT(result->download_mbps, 0);
    EXPECT_EQ(result->not_saved, std::string(store::kUnsavedOpen) + std::string(store::kLostWords));
    const json::Json answered = speed_test_result_to_value(*result);
    EXPECT_EQ(answered["not_saved"], *result->not_saved);
    EXPECT_EQ(answered["download_mbps"], result->download_mbps);
}

TEST_F(SpeedTestLoopback, MeasurementEventsCarryWindowTimeAndUploadEventsTheUnroundedDownload) {
    // A warm-up several times the window's length keeps the two ways of counting far apart; the clock moves
    // one tick per event, so the times are exact.
    SpeedTiming timing = short_timing();
    timing.warmup = 4000ms;
    EventClock clock(timing.tick);
    when_event([&](const json::Json&) { clock.step(); });
    auto ctx = context(timing, &clock);
    auto result = perform_speed_test(ctx, request());
    ASSERT_TRUE(result) << result.error();

    // Measured from the window's start, not the phase's: a tick every 20 ms from 0 to the window's end, each
    // 4 s after the phase's start by its progress.
    std::vector<double> grid;
    for (int t = 0; t < 1000; t += 20) grid.push_back(t);
    for (const char* phase : {"download", "upload"}) {
        std::vector<double> times;
        for (const auto& event : received()) {
            if (event["phase"] != phase) continue;
            double t = std::round(event["timestamp"].get<double>() * 1000);
            times.push_back(t);
            double share = (4.0 + t / 1000) / 5 * 0.5;
            EXPECT_NEAR(event["progress"].get<double>(),
                        phase == std::string("download") ? share : 0.5 + share, 1e-12)
                << phase << " at " << t;
        }
        EXPECT_EQ(times, grid) << phase;
    }

    // The download result is the mean of the rates sampled from 400 ms on; the upload phase reports it as
    // it is, and only the result and "done" round it.
    double sum = 0;
    int samples = 0;
    for (const Tick& tick : ticks("download")) {
        if (tick.t_ms < 400 || tick.rate <= 0) continue;
        sum += tick.rate;
        ++samples;
    }
    ASSERT_GT(samples, 0);
    double download = sum / samples;
    EXPECT_EQ(result->download_mbps, round2(download));
    int upload_phase_events = 0;
    bool upload_started = false;
    for (const auto& event : received()) {
        if (event["phase"] == "download") upload_started = true;  // warm-ups after this are the upload's
        if (!upload_started || event["phase"] == "download" || event["phase"] == "done") continue;
        ++upload_phase_events;
        EXPECT_DOUBLE_EQ(event["download_mbps"].get<double>(), download) << event.dump();
    }
    EXPECT_GT(upload_phase_events, 0);
}

// How far rate × (f × t_before + t − t_before) strays from a constant over the ticks from `still_from` on,
// where t_before is the last tick before the decay at `decay_ms`. With nothing moving from `still_from` on,
// the product is the window's byte count (scaled) exactly when f is the factor the phase decayed by.
double spread_for_decay(const std::vector<Tick>& phase_ticks, double f, double decay_ms, double still_from) {
    double t_before = 0;
    for (const Tick& tick : phase_ticks)
        if (tick.t_ms < decay_ms) t_before = tick.t_ms;
    double low = INFINITY, high = 0;
    for (const Tick& tick : phase_ticks) {
        if (tick.t_ms < still_from) continue;
        double product = tick.rate * (f * t_before + tick.t_ms - t_before);
        low = std::min(low, product);
        high = std::max(high, product);
    }
    return high > 0 ? (high - low) / high : INFINITY;
}

TEST_F(SpeedTestLoopback, DownloadDecaysByAHundredthAndUploadByATenth) {
    // The clock moves one tick per event. At 300 ms into each window, once all six workers' requests are
    // under way, the workers are ended and the test waits until the server has none left: from then on
    // nothing moves, and the rate of every later tick follows from the decay at 200 ms alone.
    SpeedTiming timing = short_timing();
    timing.measurement = 2000ms;
    timing.worker_stagger = 0ms;
    timing.tracker = {.first_decay_ms = 200, .decay_period_ms = 10000, .sampling_start_ms = 400};
    EventClock clock(timing.tick);
    std::map<std::string, bool> stood_still;
    when_event([&](const json::Json& event) {
        const std::string phase = event["phase"];
        if ((phase == "download" || phase == "upload") && event["timestamp"] == 0.3) {
            std::atomic<int>& in_flight =
                phase == "download" ? server.downloads_in_flight : server.uploads_in_flight;
            bool all_going = wait_until([&] { return in_flight.load() == 6; });
            clock.end_workers();
            stood_still[phase] = all_going && wait_until([&] { return in_flight.load() == 0; });
        }
        clock.step();
    });
    auto ctx = context(timing, &clock);
    auto result = perform_speed_test(ctx, request());
    ASSERT_TRUE(result) << result.error();

    struct Case {
        const char* phase;
        double factor;
        double other;
    } cases[] = {{"download", 0.01, 0.1}, {"upload", 0.1, 0.01}};
    for (const auto& c : cases) {
        ASSERT_TRUE(stood_still[c.phase]) << c.phase << ": the workers were not all under way, or not ended";
        auto phase_ticks = ticks(c.phase);
        ASSERT_FALSE(phase_ticks.empty()) << c.phase;
        EXPECT_LT(spread_for_decay(phase_ticks, c.factor, 200, 320), 1e-9) << c.phase;
        EXPECT_GT(spread_for_decay(phase_ticks, c.other, 200, 320), 1e-4) << c.phase;
    }
}

TEST_F(SpeedTestLoopback, PhaseWhereEveryRequestFailedIsAnErrorNotZero) {
    struct Case {
        const char* label;
        int download_status;
        std::optional<std::string> download_url;
        std::optional<std::string> upload_url;
        std::string error;
    } cases[] = {
        {"download answers 404", 404, {}, {}, "下行测速失败，测速服务器未接受请求：HTTP 404（未找到）"},
        {"download URL unusable",
         200,
         "not a url",
         {},
         "下行测速失败，测速服务器未接受请求：请求地址无效，请检查地址（须以 http:// 或 https:// 开头并带有主机名）"},
        {"download port closed",
         200,
         "http://127.0.0.1:1/lantest.bin",
         {},
         "下行测速失败，测速服务器未接受请求：无法连接到服务器（连接被拒绝或不可达），请确认服务器地址、端口和网络连通"},
        {"download name does not resolve",
         200,
         "http://" + std::string(64, 'a') + ".example/lantest.bin",
         {},
         "下行测速失败，测速服务器未接受请求：域名无法解析，请检查服务器地址和本机 DNS 设置"},
        {"upload port closed",
         200,
         {},
         "http://127.0.0.1:1/",
         "上行测速失败，测速服务器未接受请求：无法连接到服务器（连接被拒绝或不可达），请确认服务器地址、端口和网络连通"},
    };
    for (const auto& c : cases) {
        server.download_status = c.download_status;
        server.upload_requests = 0;
        auto ask = request();
        if (c.download_url) ask.download_url = c.download_url;
        if (c.upload_url) ask.upload_url = c.upload_url;
        auto ctx = context();
        auto result = perform_speed_test(ctx, ask);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        if (c.error.starts_with("下行测速失败")) {
            EXPECT_EQ(server.upload_requests.load(), 0) << c.label;
        }
    }
    auto runs = rows("SELECT status, error_text FROM collection_runs WHERE module = 'speed' ORDER BY rowid");
    ASSERT_EQ(runs.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(runs[i], (std::vector<std::string>{"error", cases[i].error}));
    EXPECT_TRUE(rows("SELECT * FROM speed_results").empty());
}

TEST_F(SpeedTestLoopback, RefusedUploadsFailThePhaseAndTheirBytesDoNotCount) {
    // Refused at once: the window starts with the phase and the clock moves one tick per event, but stands
    // at 100 ms until all six workers were refused and a tick shows the rate those refusals leave. A worker
    // waits its pause after a refusal, an hour here, so each sends exactly one request; the verdict at
    // 200 ms then ends the phase and cuts the pauses short. That refusal comes from a server that answers
    // before the body and then reads what still comes without using it: one that closed at once would
    // reset the connection under the body still being sent, and the refusal would often be lost to it.
    SpeedTiming refused_at_once = short_timing();
    refused_at_once.warmup = 0ms;
    refused_at_once.worker_stagger = 0ms;
    refused_at_once.retry_pause = 1h;
    refused_at_once.refusal_verdict = 200ms;
    std::atomic<int> refused_at_once_requests{0};
    test_support::RawHttpServer refusing_at_once([&](const std::string&) {
        ++refused_at_once_requests;
        return test_support::RawHttpServer::Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    });
    struct Case {
        const char* label;
        int status;
        bool after_reading;
        SpeedTiming timing;
        std::string error;
    } cases[] = {
        {"404 at once, body unread", 404, false, refused_at_once,
         "上行测速失败，测速服务器未接受请求：HTTP 404（未找到）"},
        {"405 once the whole body was read", 405, true, short_timing(),
         "上行测速失败，测速服务器未接受请求：HTTP 405（不允许此请求方法）"},
    };
    for (const auto& c : cases) {
        server.upload_status = c.status;
        server.refuse_after_reading = c.after_reading;
        server.upload_requests = 0;
        std::atomic<int>& upload_requests =
            c.after_reading ? server.upload_requests : refused_at_once_requests;
        clear_events();
        EventClock clock(c.timing.tick);
        std::optional<Steady::time_point> held_since;
        bool settled = false;
        when_event([&](const json::Json& event) {
            if (!c.after_reading && event["phase"] == "upload" && event["timestamp"].get<double>() >= 0.1 &&
                !settled) {
                // What refused requests handed over is taken back: once all six are refused, the rate reads
                // 0, where counting them would leave it above 0 for good.
                settled = upload_requests.load() >= 6 && event["upload_mbps"] == 0;
                if (!held_since) held_since = Steady::now();
                if (!settled && Steady::now() - *held_since < 60s) return;
            }
            clock.step();
        });
        auto ask = request();
        if (!c.after_reading) ask.upload_url = refusing_at_once.url("/");
        auto ctx = context(c.timing, &clock);
        // A worker left in its pause would hold the run for the hour: the run is stopped then, and fails.
        std::promise<void> ended;
        auto watchdog = std::async(std::launch::async, [&, ended = ended.get_future()] {
            if (ended.wait_for(180s) == std::future_status::ready) return true;
            state.runs.stop();
            return false;
        });
        auto result = perform_speed_test(ctx, ask);
        ended.set_value();
        EXPECT_TRUE(watchdog.get()) << c.label << ": the run did not end by itself";
        when_event(nullptr);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        EXPECT_GT(upload_requests.load(), 0) << c.label;
        if (!c.after_reading) {
            EXPECT_TRUE(settled) << c.label << ": the rate never went back to 0";
            // One request a worker: each refusal waits out the pause before the next request.
            EXPECT_EQ(upload_requests.load(), 6) << c.label;
            for (const Tick& tick : ticks("upload")) {
                if (tick.t_ms > 100) {
                    EXPECT_EQ(tick.rate, 0) << c.label << " at " << tick.t_ms;
                }
            }
        }
        for (const auto& event : received()) EXPECT_NE(event["phase"], "done") << c.label;
    }
    auto runs = rows("SELECT status, error_text FROM collection_runs WHERE module = 'speed' ORDER BY rowid");
    ASSERT_EQ(runs.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(runs[i], (std::vector<std::string>{"error", cases[i].error}));
    EXPECT_TRUE(rows("SELECT * FROM speed_results").empty());
}

// A server that refuses every request that comes back ends its phase at the verdict, long before the warm-up
// is over, so no flat zero line is drawn; requests still under way (an upload being read) never count.
TEST_F(SpeedTestLoopback, APhaseRefusedThroughoutEndsAtTheVerdictWithoutMeasuring) {
    SpeedTiming timing = short_timing();
    timing.warmup = 3000ms;
    timing.measurement = 600ms;
    timing.refusal_verdict = 200ms;
    struct Case {
        const char* label;
        int download_status;
        int upload_status;
        std::optional<std::string> upload_url;
        const char* failing_phase;
        bool early;
        std::string error;
    } cases[] = {
        {"download answers 503",
         503,
         200,
         {},
         "download",
         true,
         "下行测速失败，测速服务器未接受请求：HTTP 503（服务暂不可用）"},
        {"upload port turns connections down", 200, 200, "http://127.0.0.1:1/", "upload", true,
         "上行测速失败，测速服务器未接受请求：无法连接到服务器（连接被拒绝或不可达），请确认服务器地址、端口和网络连通"},
        {"upload refused only once its body was read",
         200,
         405,
         {},
         "upload",
         false,
         "上行测速失败，测速服务器未接受请求：HTTP 405（不允许此请求方法）"},
    };
    for (const auto& c : cases) {
        server.download_status = c.download_status;
        server.upload_status = c.upload_status;
        server.refuse_after_reading = true;
        clear_events();
        // The clock moves one tick per event. Where the phase is to end early, it stands once the verdict is
        // due, so the run reaches the warm-up's end only if the verdict never comes (within 60 s).
        EventClock clock(timing.tick);
        const bool download_fails = std::string(c.failing_phase) == "download";
        std::optional<Steady::time_point> held_since;
        when_event([&](const json::Json& event) {
            bool failing_warmup =
                event["phase"] == "warmup" && (event["progress"].get<double>() < 0.5) == download_fails;
            if (c.early && failing_warmup && event["timestamp"].get<double>() >= 0.2) {
                if (!held_since) held_since = Steady::now();
                if (Steady::now() - *held_since < 60s) return;
            }
            clock.step();
        });
        auto ask = request();
        if (c.upload_url) ask.upload_url = c.upload_url;
        auto ctx = context(timing, &clock);
        auto result = perform_speed_test(ctx, ask);
        when_event(nullptr);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        // Measurement events come only after the 3-second warm-up: an early end leaves none.
        EXPECT_EQ(ticks(c.failing_phase).empty(), c.early) << c.label;
        if (std::string(c.failing_phase) == "upload") {
            EXPECT_FALSE(ticks("download").empty()) << c.label;
        }
    }
}

TEST_F(SpeedTestLoopback, WithoutTheServerSettingADefaultAddressFailsBeforeAnyEvent) {
    struct Case {
        const char* label;
        std::optional<std::string> download_url;
        std::optional<std::string> upload_url;
    } cases[] = {
        {"no addresses", {}, {}},
        {"download address only", server.download_url(), {}},
        {"blank download address", " \t", server.upload_url()},
    };
    for (const auto& c : cases) {
        auto ctx = context();
        auto result = perform_speed_test(ctx, {c.download_url, c.upload_url, std::nullopt});
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), "未配置测速服务器：请在 pathlyra.json 中设置 speedTestServer") << c.label;
    }
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(server.download_requests.load() + server.upload_requests.load(), 0);
    EXPECT_TRUE(rows("SELECT * FROM collection_runs WHERE module = 'speed'").empty());
}

TEST_F(SpeedTestLoopback, StopDuringDownloadWarmupCancelsWithoutUploadOrStoring) {
    auto ctx = context();
    auto running = std::async(std::launch::async, [&] { return perform_speed_test(ctx, request()); });
    ASSERT_TRUE(run_begun());
    state.runs.stop();
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "speed test cancelled");
    EXPECT_EQ(server.upload_requests.load(), 0);
    EXPECT_TRUE(rows("SELECT * FROM collection_runs WHERE module = 'speed'").empty());
    for (const auto& event : received()) EXPECT_NE(event["phase"], "done");
}

TEST_F(SpeedTestLoopback, StopDuringTheUploadMeasurementStoresNothing) {
    when_event([this](const json::Json& event) {
        if (event["phase"] == "upload") state.runs.stop();
    });
    auto ctx = context();
    auto result = perform_speed_test(ctx, request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "speed test cancelled");
    EXPECT_FALSE(ticks("upload").empty());
    EXPECT_TRUE(rows("SELECT * FROM collection_runs WHERE module = 'speed'").empty());
    for (const auto& event : received()) EXPECT_NE(event["phase"], "done");
}

TEST_F(SpeedTestLoopback, StopOnceTheUploadPhaseIsOverStillStoresAndReturns) {
    // The store reads the wall clock first when it writes the result, after the run's last check.
    bool stopped = false;
    when_event([&](const json::Json& event) {
        if (event["phase"] == "upload")
            store_clock.on_next_read([&] {
                stopped = true;
                state.runs.stop();
            });
    });
    auto ctx = context();
    auto result = perform_speed_test(ctx, request("normal"));
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(
        rows("SELECT r.status, s.raw_json FROM speed_results s JOIN collection_runs r ON r.id = s.run_id"),
        (std::vector<std::vector<std::string>>{{"completed", json::to_text(*result)}}));
    EXPECT_EQ(received().back()["phase"], "done");
}

TEST_F(SpeedTestLoopback, AStopEndsTheRunPromptlyWhereverItWaits) {
    // Each wait a stop could fail to end lasts 10 s or more: the warm-up, a worker's start delay, a request,
    // the upload's measurement window.
    SpeedTiming real = SpeedTiming{};
    real.warmup = 20000ms;
    real.worker_stagger = 20000ms;
    real.request_limit = 60000ms;
    SpeedTiming long_requests = short_timing();
    long_requests.measurement = 10000ms;
    long_requests.request_limit = 60000ms;
    struct Case {
        const char* label;
        SpeedTiming timing;
        bool stall_download_body;
        bool stall_upload;
        std::string stop_at_phase;  // the first event of this phase, or once the first download was asked
    } cases[] = {
        {"start delays and a streaming download", real, false, false, ""},
        {"a download whose body stalls", real, true, false, ""},
        {"an upload nobody reads or answers", long_requests, false, true, "upload"},
    };
    for (const auto& c : cases) {
        test_support::SpeedServer stalling;
        stalling.stall_download_body = c.stall_download_body;
        stalling.stall_upload = c.stall_upload;
        stalling.start();
        std::mutex stop_mutex;
        std::optional<Steady::time_point> stopped_at;
        auto stop_now = [&] {
            std::lock_guard lock(stop_mutex);
            if (stopped_at) return;
            stopped_at = Steady::now();
            state.runs.stop();
        };
        when_event([&](const json::Json& event) {
            if (!c.stop_at_phase.empty() && event["phase"] == c.stop_at_phase) stop_now();
        });
        auto ctx = context(c.timing);
        auto running = std::async(std::launch::async, [&] {
            return perform_speed_test(ctx, {stalling.download_url(), stalling.upload_url(), std::nullopt});
        });
        if (c.stop_at_phase.empty()) {
            // The first worker's request is under way, the others wait their start delays.
            ASSERT_TRUE(wait_until([&] { return stalling.download_requests.load() > 0; })) << c.label;
            stop_now();
        }
        auto result = running.get();
        auto returned_at = Steady::now();
        when_event(nullptr);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), "speed test cancelled") << c.label;
        ASSERT_TRUE(stopped_at) << c.label;
        EXPECT_LT(returned_at - *stopped_at, 5s) << c.label;
        stalling.stop();
    }
}

TEST_F(SpeedTestLoopback, NewerStartSupersedesTheRunningOne) {
    auto first_context = context();
    auto first = std::async(std::launch::async, [&] { return perform_speed_test(first_context, request()); });
    ASSERT_TRUE(run_begun());
    auto second_context = context();
    auto second = perform_speed_test(second_context, request("normal"));
    auto first_result = first.get();
    ASSERT_FALSE(first_result);
    EXPECT_EQ(first_result.error(), "speed test cancelled");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(rows("SELECT scene FROM collection_runs WHERE module = 'speed'"),
              (std::vector<std::vector<std::string>>{{"normal"}}));
}

// Sends every request on to another server through `hops` redirects: GET /hop/N and POST /up/N answer a
// redirect to /hop/(N-1) or /up/(N-1) on this server while N > 1, then to the target given. The hops take
// turns among the redirect statuses.
class RedirectChain {
  public:
    RedirectChain(std::string download_target, std::string upload_target) {
        auto hop = [this](std::string base, std::string target) {
            return [this, base, target](const httplib::Request& request, httplib::Response& response) {
                static constexpr int kStatuses[] = {301, 302, 303, 307, 308};
                int left = std::stoi(request.matches[1]);
                ++answered;
                response.set_redirect(left > 1 ? base + std::to_string(left - 1) : target,
                                      kStatuses[left % 5]);
            };
        };
        server_.server.Get(R"(/hop/(\d+))", hop("/hop/", std::move(download_target)));
        // Answered at once, the body left unread, as a server that moved its upload address would.
        server_.server.Post(R"(/up/(\d+))", [up = hop("/up/", std::move(upload_target))](
                                                const httplib::Request& request, httplib::Response& response,
                                                const httplib::ContentReader&) { up(request, response); });
        server_.start();
    }
    std::string download_url(int hops) const { return server_.url("/hop/" + std::to_string(hops)); }
    std::string upload_url(int hops) const { return server_.url("/up/" + std::to_string(hops)); }

    std::atomic<int> answered{0};

  private:
    test_support::LoopbackServer<> server_;
};

// Another server than the one asked: another address and port on loopback. Its downloads are short and it
// answers an upload after a megabyte, so that each worker sends request after request.
struct Elsewhere : test_support::SpeedServer {
    Elsewhere() {
        upload_answer_after = 1 << 20;
        start("127.0.0.2");
    }
    std::string short_download_url() const { return download_url() + "?bytes=262144"; }
};

// A client as the run builds it, for workers started by a test.
std::shared_ptr<const net::HttpClient> worker_client() {
    auto client = net::HttpClient::create({.total_timeout = 5s, .max_redirects = kMaxRedirects});
    EXPECT_TRUE(client) << client.error().text;
    return client ? std::make_shared<const net::HttpClient>(std::move(*client)) : nullptr;
}

// One upload or download worker sending to `url` until `done` holds of its phase (within 60 s), then
// stopped; its phase, and whether `done` came true.
struct WorkerRun {
    std::shared_ptr<PhaseShared> phase;
    bool reached;
};
WorkerRun run_worker(bool upload, const std::string& url, std::shared_ptr<const net::HttpClient> client,
                     const std::function<bool(const PhaseShared&)>& done) {
    std::stop_source stop;
    WorkerParams params{.url = url,
                        .deadline = Steady::now() + 1h,
                        .stop = stop.get_token(),
                        .client = std::move(client),
                        .phase = std::make_shared<PhaseShared>(),
                        .payload = upload ? build_upload_payload() : nullptr};
    std::thread worker([&] { upload ? upload_worker(params) : download_worker(params); });
    bool reached = wait_until([&] { return done(*params.phase); });
    stop.request_stop();
    worker.join();
    return {params.phase, reached};
}

// Each request follows up to five redirects, wherever they lead, and the next request starts again at the
// address given: one worker sends request after request through its chain; a sixth redirect fails the
// request as refused, and the target is never asked.
TEST(SpeedWorkers, EachRequestFollowsUpToFiveRedirectsWhereverTheyLead) {
    Elsewhere elsewhere;
    RedirectChain chain(elsewhere.short_download_url(), elsewhere.upload_url());
    auto client = worker_client();
    ASSERT_TRUE(client);
    struct Case {
        bool upload;
        int hops;
    } cases[] = {{false, 1}, {false, 5}, {false, 6}, {true, 1}, {true, 5}, {true, 6}};
    for (const auto& c : cases) {
        const std::string label =
            std::string(c.upload ? "upload" : "download") + ", " + std::to_string(c.hops) + " redirects";
        elsewhere.download_requests = 0;
        elsewhere.upload_requests = 0;
        elsewhere.uploaded_bytes = 0;
        elsewhere.empty_uploads = 0;
        chain.answered = 0;
        const std::string url = c.upload ? chain.upload_url(c.hops) : chain.download_url(c.hops);
        auto target_requests = [&] {
            return c.upload ? elsewhere.upload_requests.load() : elsewhere.download_requests.load();
        };
        bool too_many = c.hops > kMaxRedirects;
        // Three requests' worth of redirects, and more requests at the target than a worker may follow.
        auto [phase, reached] = run_worker(c.upload, url, client, [&](const PhaseShared& shared) {
            return too_many ? shared.refused.load() && chain.answered >= 3 * c.hops
                            : target_requests() > 2 * kMaxRedirects;
        });
        ASSERT_TRUE(reached) << label;
        auto failure = phase->last_failure.lock();
        ASSERT_TRUE(failure);
        if (too_many) {
            EXPECT_EQ((*failure)->text, "测速地址 " + url +
                                            " 重定向超过 5 次仍未到达测速服务器，请检查测速服务器的设置，"
                                            "或把测速地址改为重定向最终到达的地址")
                << label;
            EXPECT_EQ(target_requests(), 0) << label;
            EXPECT_FALSE(phase->accepted.load()) << label;
        } else {
            // A server that answers before it has read a body may reset the line under the answer: such a
            // request fails, but none is refused.
            EXPECT_FALSE(phase->refused.load()) << label << ": " << (*failure)->text;
            EXPECT_TRUE(phase->accepted.load()) << label;
        }
        // Each redirected upload carried a body of its own; only one sent as the stop came can be empty.
        EXPECT_LE(elsewhere.empty_uploads.load(), 1) << label;
    }
    // And each of those bodies started at the payload's first byte.
    EXPECT_EQ(elsewhere.uploads_off_payload.load(), 0);
}

// A redirect to an address that is neither http nor https, and an answer whose head is too large to read,
// are named as what they are, by a download (whose redirects the client follows) and by an upload (whose
// worker follows them itself) alike; an upload redirected so is refused.
TEST(SpeedWorkers, ARedirectToAnotherSchemeAndAHeadTooLargeAreNamed) {
    auto head = [](std::string status, std::string headers) {
        return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
    };
    const std::string wide(200 * 1024, 'w');
    const std::map<std::string, std::string> answers = {
        {"/ftp", head("302 Found", "Location: ftp://127.0.0.1/lantest.bin\r\n")},
        {"/data", head("307 Temporary Redirect", "Location: data:text/plain,ok\r\n")},
        {"/long-location", head("302 Found", "Location: /" + wide + "\r\n")},
        {"/long-header", head("200 OK", "X-Wide: " + wide + "\r\n")},
    };
    std::atomic<int> answered{0};
    test_support::RawHttpServer server([&](const std::string& target) {
        ++answered;
        return test_support::RawHttpServer::Answer{answers.at(target)};
    });
    auto client = worker_client();
    ASSERT_TRUE(client);
    struct Case {
        bool upload;
        std::string path;
        std::string_view text;
        bool refused;
    } cases[] = {
        {false, "/ftp", net::kOtherSchemeRedirectText, false},
        {false, "/long-location", net::kHeadTooLargeText, false},
        {false, "/long-header", net::kHeadTooLargeText, false},
        {true, "/ftp", net::kOtherSchemeRedirectText, true},
        {true, "/data", net::kOtherSchemeRedirectText, true},
        {true, "/long-location", net::kHeadTooLargeText, false},
        {true, "/long-header", net::kHeadTooLargeText, false},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.upload ? "upload " : "download ") + c.path;
        answered = 0;
        // A worker sends its next request only once the outcome of the one before is noted.
        auto [phase, reached] = run_worker(c.upload, server.url(c.path), client,
                                           [&](const PhaseShared&) { return answered >= 2; });
        ASSERT_TRUE(reached) << label;
        auto failure = phase->last_failure.lock();
        ASSERT_TRUE(failure);
        EXPECT_EQ((*failure)->text, c.text) << label << ": " << (*failure)->cause;
        EXPECT_EQ(phase->refused.load(), c.refused) << label;
        EXPECT_FALSE(phase->accepted.load()) << label;
    }
}

// A whole run through redirects to another server is that server's measurement; one redirect too many on
// each request fails the phase as a server that took no request, and nothing is stored as measured.
TEST_F(SpeedTestLoopback, RunsThroughRedirectsToAnotherServer) {
    Elsewhere elsewhere;
    RedirectChain chain(elsewhere.short_download_url(), elsewhere.upload_url());
    const std::string too_many =
        " 重定向超过 5 次仍未到达测速服务器，请检查测速服务器的设置，或把测速地址改为重定向最终到达的地址";
    struct Case {
        int download_hops;
        int upload_hops;
        std::string error;  // empty when measured
    } cases[] = {
        {1, 1, ""},
        {5, 5, ""},
        {6, 1, "下行测速失败，测速服务器未接受请求：测速地址 " + chain.download_url(6) + too_many},
        {1, 6, "上行测速失败，测速服务器未接受请求：测速地址 " + chain.upload_url(6) + too_many},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.download_hops) + "/" + std::to_string(c.upload_hops);
        elsewhere.uploaded_bytes = 0;
        auto ctx = context();
        auto result = perform_speed_test(
            ctx, {chain.download_url(c.download_hops), chain.upload_url(c.upload_hops), {}});
        if (c.error.empty()) {
            ASSERT_TRUE(result) << label << ": " << result.error();
            EXPECT_GT(result->download_mbps, 0) << label;
            EXPECT_GT(result->upload_mbps, 0) << label;
            EXPECT_GT(elsewhere.uploaded_bytes.load(), 0u) << label;
        } else {
            ASSERT_FALSE(result) << label;
            EXPECT_EQ(result.error(), c.error) << label;
        }
    }
    EXPECT_EQ(elsewhere.uploads_off_payload.load(), 0);
    EXPECT_EQ(
        rows(
            "SELECT status, ifnull(error_text, '') FROM collection_runs WHERE module = 'speed' ORDER BY rowid"),
        (std::vector<std::vector<std::string>>{
            {"completed", ""}, {"completed", ""}, {"error", cases[2].error}, {"error", cases[3].error}}));
}

}  // namespace
