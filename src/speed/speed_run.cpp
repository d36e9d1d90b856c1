/*
 * Measures line speed by running a download phase and then an upload phase, and returns the
 * rounded rates. perform_speed_test settles the addresses and the client, begins a run in the
 * context's slot and calls run_phase twice. Within a phase, worker threads move bytes and set
 * flags in one PhaseShared, while the calling thread wakes tick by tick, turns the counters into a
 * rate and emits it. After a phase the run must be checked for being current before its failure is
 * read, because a cancelled phase can look like a failed one.
 */
#include "speed/speed_run.hpp"

#include <algorithm>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/rounding.hpp"
#include "core/text/ascii.hpp"
#include "core/text/white_space.hpp"
#include "speed/speed_workers.hpp"
#include "speed/tick_schedule.hpp"
#include "store/history_fault.hpp"
#include "store/sample_writers.hpp"

namespace pathlyra::speed {

namespace {

using Clock = std::chrono::steady_clock;  // the time points of the injected clock's steady_now()
constexpr int kWorkersPerPhase = 6;
constexpr double kDownloadDecay = 0.01;
constexpr double kUploadDecay = 0.1;

enum class Direction { download, upload };

struct PhaseOutcome {
    // Filled in even when failure is set, so failure has to be checked before this is used.
    double rate_mbps = 0;
    std::optional<std::string> failure;  // every request failed and nothing moved
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The workers of one phase, stopped with the run. Leaving the phase on any path (an exception too) stops
// them and joins them.
class PhaseWorkers {
  public:
    explicit PhaseWorkers(std::stop_token run) : with_run_(std::move(run), StopAll{&stop_}) {}
    PhaseWorkers(const PhaseWorkers&) = delete;
    PhaseWorkers& operator=(const PhaseWorkers&) = delete;
    // An exception in run_phase while threads are running would otherwise destroy joinable
    // std::thread objects, which ends the process. After a normal join the second one finds
    // nothing joinable and does nothing.
    ~PhaseWorkers() {
        stop_.request_stop();
        join();
    }

    std::stop_token stop_token() const { return stop_.get_token(); }
    void stop() { stop_.request_stop(); }
    void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void join() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

  private:
    // Passes the run's stop on to this phase's own source, so a worker has one token to watch for
    // both endings.
    struct StopAll {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    // Declared before with_run_, whose callback points at it: a stop_callback built from an
    // already stopped token calls back within its constructor, and on destruction the callback is
    // withdrawn before the source goes.
    std::stop_source stop_;
    std::stop_callback<StopAll> with_run_;
    std::vector<std::thread> threads_;
};

class SpeedRun {
  public:
    SpeedRun(SpeedTestContext& context, RunSlot::Run run, std::shared_ptr<const net::HttpClient> client)
        : context_(context), run_(std::move(run)), client_(std::move(client)) {}

    bool current() const { return run_.current(); }
    Clock::time_point now() const { return context_.clock->steady_now(); }

    PhaseOutcome run_phase(Direction direction, const std::string& url, double download_result,
                           std::shared_ptr<const std::string> payload) {
        const SpeedTiming& timing = context_.timing;
        bool download = direction == Direction::download;
        auto phase = std::make_shared<PhaseShared>();
        Clock::time_point start = now();
        Clock::time_point warmup_end = start + timing.warmup;
        Clock::time_point phase_end = warmup_end + timing.measurement;
        double phase_seconds = std::chrono::duration<double>(timing.warmup + timing.measurement).count();
        // Each phase fills half of the bar: with the default 15 seconds, 7.5 seconds in gives 0.25
        // for the download and 0.75 for the upload. The cap holds a late tick to its half.
        auto progress = [&](double elapsed) {
            double share = std::min(elapsed / phase_seconds, 1.0) * 0.5;
            return download ? share : 0.5 + share;
        };

        PhaseWorkers workers(run_.stop_token());
        for (int k = 0; k < kWorkersPerPhase; ++k) {
            // With the default stagger the six start at 0, 300, 600, 900, 1200 and 1500 ms, the
            // last before the 2000 ms refusal verdict. They share one deadline, so a late starter
            // just runs for less time.
            WorkerParams params{.url = url,
                                .start_delay = timing.worker_stagger * k,
                                .deadline = phase_end,
                                .stop = workers.stop_token(),
                                .client = client_,
                                .phase = phase,
                                .payload = payload,
                                .retry_pause = timing.retry_pause,
                                .clock = context_.clock};
            workers.start([params = std::move(params), download] {
                download ? download_worker(params) : upload_worker(params);
            });
        }

        // Refused by the server so far, with nothing accepted: the phase cannot measure anything. Once given
        // up, it stays given up.
        bool refused_throughout = false;
        auto give_up = [&] {
            // The latch matters because a request may still be accepted between two calls; without
            // it the loops and the outcome below could disagree on whether the phase was given up.
            refused_throughout = refused_throughout || (phase->refused.load() && !phase->accepted.load() &&
                                                        now() - start >= timing.refusal_verdict);
            return refused_throughout;
        };

        TickSchedule warmup_ticks(start, timing.tick);
        while (now() < warmup_end && current() && !give_up()) {
            run_.wait_for(warmup_ticks.until_next(now()));
            double e = seconds_between(start, now());
            // The upload's warm-up repeats the finished download rate, so that figure does not
            // drop to zero between the phases.
            emit({"warmup", download ? 0 : download_result, 0, 0, 0, e, progress(e)});
        }

        // Empties the counters, so warm-up traffic stays out of the result; an upload still under
        // way sees the new window number and takes back later only what it counted from here on.
        phase->start_window();
        RateTracker tracker(download ? kDownloadDecay : kUploadDecay, timing.tracker);
        Clock::time_point window_start = now();
        TickSchedule window_ticks(window_start, timing.tick);
        while (now() < phase_end && current() && !give_up()) {
            run_.wait_for(window_ticks.until_next(now()));
            // A run superseded during the wait must not send another point, which would mix with
            // those of the newer run.
            if (!current()) break;
            Clock::time_point tick_time = now();
            double t_ms = static_cast<double>(
                std::chrono::duration_cast<std::chrono::milliseconds>(tick_time - window_start).count());
            double rate = tracker.update(phase->bytes.load(), t_ms, phase->taken_back.load());
            double e = seconds_between(start, tick_time);
            if (download)
                emit({"download", rate, 0, 0, 0, t_ms / 1000.0, progress(e)});
            else
                emit({"upload", download_result, rate, 0, 0, t_ms / 1000.0, progress(e)});
        }
        // Time and bytes are taken before the join, as the wait for workers to finish would
        // otherwise count as measuring time.
        double window_seconds = seconds_between(window_start, now());
        std::uint64_t window_bytes = phase->window_bytes();
        // Ended early: the workers' requests would only be refused again until the phase's end. At the end
        // itself they finish on their own, since an upload is accepted only once its body is complete.
        if (refused_throughout) workers.stop();
        // Whether a request was accepted is settled only after this: an upload that reached the
        // deadline gets its answer after the last tick.
        workers.join();

        PhaseOutcome outcome;
        outcome.rate_mbps = phase_rate_mbps(tracker.samples(), window_bytes, window_seconds);
        if (refused_throughout || !phase->accepted.load()) {
            std::string cause(kNoAnswerCause);
            if (auto last = phase->last_failure.lock(); last && !(*last)->text.empty()) {
                cause = (*last)->text;
                if (!(*last)->cause.empty())
                    log::warn("{} phase failed: {}", download ? "download" : "upload", (*last)->cause);
            }
            outcome.failure = std::string(download ? kDownloadFailed : kUploadFailed) + cause;
        }
        return outcome;
    }

    void emit(const SpeedProgress& progress) { (void)context_.events.emit(kSpeedProgressEvent, progress); }

  private:
    SpeedTestContext& context_;
    RunSlot::Run run_;
    std::shared_ptr<const net::HttpClient> client_;
};

// The argument without its white space; empty when the default address is to be used.
std::string_view given_url(const std::optional<std::string>& given) {
    return given ? text::trim(*given) : std::string_view{};
}

std::string url_or_default(std::string_view given, const std::string& fallback) {
    return normalize_speed_url(given.empty() ? std::string_view(fallback) : given);
}

Result<std::shared_ptr<const net::HttpClient>> make_client(const SpeedTiming& timing) {
    auto client =
        net::HttpClient::create({.total_timeout = timing.request_limit, .max_redirects = kMaxRedirects});
    if (!client) {
        log::error("speed test client: {}", client.error().cause);
        return fail(std::string(net::failure_in_chinese(client.error())));
    }
    return std::make_shared<const net::HttpClient>(std::move(*client));
}

// A run that could not measure at all leaves an errored collection run and no result row.
void store_failed_run(store::DataStoreState& state, std::string_view scene, const std::string& error) {
    if (auto stored = store::save_failed_speed_run(state, scene, error); !stored)
        log::error("failed speed run was not stored: {}", stored.error());
}

std::string host_in_url(const std::string& host) {
    // A colon marks an IPv6 address, which needs brackets to set it apart from the port: "::1"
    // becomes "[::1]", and one already in brackets is kept. The host must therefore not carry a
    // port of its own.
    return host.find(':') != std::string::npos && !host.starts_with("[") ? "[" + host + "]" : host;
}

}  // namespace

std::string SpeedTestServer::default_download_url() const {
    return "http://" + host_in_url(host) + ":" + std::to_string(kDefaultDownloadPort) +
           std::string(kDefaultDownloadPath);
}

std::string SpeedTestServer::default_upload_url() const {
    return "http://" + host_in_url(host) + ":" + std::to_string(kDefaultUploadPort);
}

SpeedTestServer speed_test_server_from_setting(const json::Json* value) {
    if (!value || !value->is_string()) return {};
    return SpeedTestServer{std::string(text::trim(value->get_ref<const std::string&>()))};
}

std::string normalize_speed_url(std::string_view url) {
    std::string_view trimmed = text::trim(url);
    if (text::starts_with_ignoring_ascii_case(trimmed, "http://") ||
        text::starts_with_ignoring_ascii_case(trimmed, "https://"))
        return std::string(trimmed);
    return "https://" + std::string(trimmed);
}

Result<records::SpeedTestResult> perform_speed_test(SpeedTestContext& context,
                                                    const SpeedTestRequest& request) {
    std::string scene = request.scene.value_or("normal");
    std::string_view download_given = given_url(request.download_url);
    std::string_view upload_given = given_url(request.upload_url);
    // A default address without a host would only fail request after request for a whole phase.
    if (context.server.host.empty() && (download_given.empty() || upload_given.empty()))
        return fail(std::string(kSpeedTestServerNotSet));
    std::string download_url = url_or_default(download_given, context.server.default_download_url());
    std::string upload_url = url_or_default(upload_given, context.server.default_upload_url());
    auto client = make_client(context.timing);
    if (!client) return fail(std::string(kDownloadFailed) + client.error());
    // Begun only after the checks above, so a request that fails on its settings leaves a running
    // test alone.
    SpeedRun run(context, context.state.runs.begin(), std::move(*client));

    PhaseOutcome download = run.run_phase(Direction::download, download_url, 0, nullptr);
    // Comes before the failure check: a stopped phase may have had nothing accepted, and would
    // otherwise be stored as a failed run.
    if (!run.current()) return fail(std::string(kSpeedTestCancelled));
    if (download.failure) {
        store_failed_run(context.store, scene, *download.failure);
        return fail(*download.failure);
    }

    PhaseOutcome upload =
        run.run_phase(Direction::upload, upload_url, download.rate_mbps, build_upload_payload());
    if (!run.current()) return fail(std::string(kSpeedTestCancelled));
    if (upload.failure) {
        store_failed_run(context.store, scene, *upload.failure);
        return fail(*upload.failure);
    }

    records::SpeedTestResult result{round2(download.rate_mbps), round2(upload.rate_mbps), 0, 0, std::nullopt};
    // A result that cannot be stored is still returned, with the notice in not_saved, since the
    // measurement itself succeeded.
    if (auto saved = store::save_speed_result(context.store, scene, result); !saved) {
        log::error("speed result was not stored: {}", saved.error());
        result.not_saved = store::unsaved_notice(context.store, saved.error());
    }
    // The timestamp is a constant, equal to two phases of 5 + 10 seconds at the default timing; it
    // does not follow shortened windows.
    run.emit({"done", result.download_mbps, result.upload_mbps, 0, 0, 30, 1});
    return result;
}

json::Json speed_test_result_to_value(const records::SpeedTestResult& result) {
    return json::to_value(result);
}

}  // namespace pathlyra::speed
