/*
 * Runs a latency test from its request to the stored results. Each start takes over the run slot
 * in the shared state, and the loop asks that run again and again whether it is still current, so
 * a stop or a newer start ends it between steps. For each site the host is checked, its name is
 * looked up and timed, and the pings follow one by one, with running figures sent as events.
 * Results are kept only in memory until all sites are done, so a cancelled test stores nothing.
 */
#include "latency/latency_run.hpp"

#include <netdb.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/rounding.hpp"
#include "core/task_pool.hpp"
#include "latency/host_utils.hpp"
#include "store/history_fault.hpp"
#include "store/sample_writers.hpp"

namespace pathlyra::latency {

namespace {

// Room reserved up front for a site's samples; a larger count from outside grows the list as it fills.
constexpr std::uint32_t kMaxReservedSamples = 1024;

struct Figures {
    double avg = 0, min = 0, max = 0;
};

Figures figures_of(const std::vector<double>& samples) {
    // Without this return front() would be undefined; a site that lost every ping gets zeros, and
    // its loss of 100 tells them from real times.
    if (samples.empty()) return {};
    Figures out{0, samples.front(), samples.front()};
    double sum = 0;
    for (double s : samples) {
        sum += s;
        out.min = std::min(out.min, s);
        out.max = std::max(out.max, s);
    }
    out.avg = sum / static_cast<double>(samples.size());
    return out;
}

}  // namespace

std::optional<double> look_up_name(const std::string& host, std::chrono::milliseconds limit,
                                   const Clock& clock) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        bool resolved = false;
    };
    // A hung resolver holds one of these few threads, never an unbounded number; a late answer is dropped
    // with the shared state.
    static TaskPool& lookups =
        *new TaskPool(TaskPool::Limits{.workers = 4});  // outlives a hung lookup at exit
    // Shared ownership lets the caller give up at the limit while the worker still has a valid
    // place to write its answer.
    auto shared = std::make_shared<Shared>();
    // Taken before the spawn, so any wait for a free worker counts towards the measured time.
    auto started = clock.steady_now();
    // The host is captured by copy because a slow lookup can outlive the caller's string.
    lookups.spawn([shared, host] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        bool resolved = ::getaddrinfo(host.c_str(), "80", &hints, &found) == 0 && found;
        if (found) ::freeaddrinfo(found);
        // Locked only after the lookup has returned; holding the mutex during it would keep the
        // waiter from waking at its limit.
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->resolved = resolved;
        shared->done_signal.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // The wait runs on the real steady clock, while the result is measured with the clock passed
    // in. The predicate covers spurious wake-ups and an answer that came before the wait began.
    if (!shared->done_signal.wait_until(lock, saturating_deadline(std::chrono::steady_clock::now(), limit),
                                        [&] { return shared->done; }) ||
        !shared->resolved)
        return std::nullopt;
    auto elapsed = clock.steady_now() - started;
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

Result<std::vector<records::LatencySiteResult>> perform_latency_test(LatencyTestContext& context,
                                                                     const LatencyTestRequest& request) {
    const std::uint32_t r = std::max<std::uint32_t>(request.request_count, 1);
    const std::uint64_t t = std::max<std::uint64_t>(request.timeout_secs, 1);
    if (request.sites.size() > kMaxLatencySites) return fail(std::string(kTooManySitesText));
    const RunSlot::Run run = context.state.runs.begin();
    // If the caller's token has already fired, the callback runs right here. It is declared after
    // the run it refers to, so it is destroyed first and cannot touch a dead run.
    std::stop_callback caller_ended(context.stop, [&run] { run.stop(); });
    auto cancelled = [&] { return !run.current(); };
    // A copy, so that the pointer to this call's local run does not stay behind in the caller's
    // context.
    PingTool tool = context.tool;
    tool.run = &run;
    // A failed emit is ignored: losing an event does not end the measurement.
    auto emit = [&](const LatencyPingEvent& event) { (void)context.events.emit(kLatencyPingEvent, event); };

    std::vector<records::LatencySiteResult> results;
    // The run has begun by now, so an empty list still supersedes a running test. Below this line
    // front() and back() may rely on at least one site.
    if (request.sites.empty()) return results;
    // Probed once with the first site and then used for every site, which spares the others a
    // detection of their own.
    PingFamily family = detect_ping_family(tool, host_from_url(request.sites.front().url), t);

    results.reserve(request.sites.size());
    for (std::size_t i = 0; i < request.sites.size(); ++i) {
        const records::LatencySite& site = request.sites[i];
        const auto site_index = static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX));
        if (cancelled()) return fail(std::string(kLatencyTestCancelled));
        std::string host = host_from_url(site.url);
        // A site whose host is refused is told apart from one that lost every ping.
        auto unmeasured = [&](std::string_view why) {
            // The figures are placeholders: zero times with 100 percent loss. Adding a result even
            // here keeps the results aligned with the site indexes.
            records::LatencySiteResult refused{site.name,    host,         0,           0, 0, 0, 100,
                                               std::nullopt, std::nullopt, std::nullopt};
            refused.error = std::string(why);
            emit({site.name, -1, 0, 0, 0, 0, 100, site_index, "site_done", refused.error});
            results.push_back(std::move(refused));
        };
        // Neither looked up nor handed to the ping tool, where it could read as an option.
        if (!is_pingable_host(host)) {
            unmeasured(kUnpingableHostText);
            continue;
        }
        // An address, bracketed or not, has no name to look up. A name that gives no address is pinged all
        // the same: its lost requests are what the line shows.
        std::optional<double> dns_ms;
        if (!is_ip_literal(host) && !is_ipv6_literal(host))
            dns_ms = look_up_name(host, saturating_seconds(t), *context.clock);

        std::vector<double> samples;
        samples.reserve(std::min(r, kMaxReservedSamples));
        std::uint32_t lost = 0;
        double jitter = 0;
        for (std::uint32_t k = 0; k < r; ++k) {
            if (cancelled()) return fail(std::string(kLatencyTestCancelled));
            std::optional<double> rtt = ping_host_once(tool, host, t, family);
            if (rtt) {
                // A smoothed mean of the change between neighbouring replies, each change weighing
                // one sixteenth. Replies of 20, 36 and 20 ms give 0, then 16/16 = 1, then 1 + (16
                // - 1)/16 = 1.9375. A lost request leaves it as it is, and the next reply is
                // compared with the last one received.
                if (!samples.empty()) jitter += (std::abs(*rtt - samples.back()) - jitter) / 16.0;
                samples.push_back(*rtt);
            } else {
                ++lost;
            }
            // Relative to the requests sent so far, not to the full count: one lost among the
            // first three shows as 33.33.
            double loss = static_cast<double>(lost) / (static_cast<double>(k) + 1.0) * 100.0;
            Figures running = figures_of(samples);
            // Asked again because a stop may have killed this very ping; its missing reply must
            // not be reported as a loss.
            if (!cancelled())
                emit({site.name, rtt.value_or(-1.0), round2(running.avg), round2(running.min),
                      round2(running.max), round2(jitter), round2(loss), site_index, "testing",
                      std::nullopt});
            run.wait_for(context.pause);
        }
        // Catches a stop during the last ping or pause, before the site is announced as done.
        if (cancelled()) return fail(std::string(kLatencyTestCancelled));

        Figures final_figures = figures_of(samples);
        double loss = static_cast<double>(lost) / static_cast<double>(r) * 100.0;
        // The last reply received, not the last request: with 20 ms, 30 ms and then a loss this is
        // 30. It is -1 only when nothing was received.
        double last = samples.empty() ? -1.0 : samples.back();
        records::LatencySiteResult result{site.name,
                                          host,
                                          round2(final_figures.avg),
                                          round2(final_figures.min),
                                          round2(final_figures.max),
                                          round2(jitter),
                                          round2(loss),
                                          dns_ms ? std::optional(round2(*dns_ms)) : std::nullopt,
                                          std::nullopt,
                                          std::nullopt};
        emit({site.name, last, result.avg_ms, result.min_ms, result.max_ms, result.jitter_ms,
              result.packet_loss_pct, site_index, "site_done", std::nullopt});
        results.push_back(std::move(result));
    }
    // A refused site at the end of the list skips the checks in the ping loop, so the run is
    // checked once more before anything is stored.
    if (cancelled()) return fail(std::string(kLatencyTestCancelled));

    // The closing event repeats the last site's figures. It goes out before the results are
    // stored, so it does not tell that they were saved.
    const records::LatencySiteResult& last = results.back();
    emit({last.name, 0, last.avg_ms, last.min_ms, last.max_ms, last.jitter_ms, last.packet_loss_pct,
          static_cast<std::uint32_t>(std::min<std::size_t>(request.sites.size() - 1, UINT32_MAX)), "all_done",
          std::nullopt});
    // A failed save does not fail the test: the measured results are still returned, each carrying
    // the notice. A request without a scene is stored under "normal".
    if (auto saved = store::save_latency_samples(context.store, request.scene.value_or("normal"), results);
        !saved) {
        log::error("latency results were not stored: {}", saved.error());
        const std::string notice = store::unsaved_notice(context.store, saved.error());
        for (auto& result : results) result.not_saved = notice;
    }
    return results;
}

}  // namespace pathlyra::latency
