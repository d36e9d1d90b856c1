/*
 * Measures site latency, the active connection and the CPU and memory load concurrently, then
 * turns them into three part scores and their sum. run_health_check starts the tasks, collects
 * each one with a fallback of its own and hands the values to the score functions, which do no
 * input or output themselves. A probe that fails becomes a default value rather than an error. The
 * one error result is for a check with neither a given site nor a default one.
 */
#include "host/health_check.hpp"

#include <fmt/format.h>

#include <cmath>
#include <future>
#include <thread>

#include "core/log.hpp"
#include "core/text/white_space.hpp"
#include "host/interface_kind.hpp"
#include "host/system_facts.hpp"
#include "net/http_client.hpp"
#include "platform/cpu_times.hpp"
#include "platform/memory_info.hpp"

namespace pathlyra::host {

namespace {

// A probe reads only the reply's head.
constexpr std::size_t kHealthProbeReplyBytes = 64 * 1024;

// Both in percent; a part that could not be read stays 0.
struct Load {
    float cpu_pct = 0;
    float memory_pct = 0;
};

// CPU usage comes from the difference of two counter readings, so the call blocks for `interval`
// between them; memory is a single reading taken afterwards.
Load quick_load_sample(const std::filesystem::path& root, std::chrono::milliseconds interval) {
    auto before = platform::read_cpu_times(root);
    std::this_thread::sleep_for(interval);
    auto after = platform::read_cpu_times(root);
    auto memory = platform::read_memory_info(root);
    Load load;
    if (before && after) load.cpu_pct = platform::cpu_usage_percent(before->all, after->all);
    // The test for a total above 0 guards the division. With 4 of 16 units in use the result is
    // 25.
    if (memory && memory->total_bytes > 0)
        load.memory_pct = static_cast<float>(memory_in_use(memory->total_bytes, memory->available_bytes)) /
                          static_cast<float>(memory->total_bytes) * 100.0f;
    return load;
}

// A missing client or a failed request gives the default probe, which counts as unreachable. HEAD
// asks for no body, and the steady clock keeps changes of the system time out of the latency.
SiteProbe probe_site(const net::HttpClient* client, const std::string& site) {
    if (!client) return {};
    net::Request request{.reply_limit = net::ReplyLimit::at_most(kHealthProbeReplyBytes)};
    request.method = "HEAD";
    request.url = health_check_url(site);
    auto start = std::chrono::steady_clock::now();
    auto response = client->send(request);
    if (!response) return {};
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The cast above drops fractions of a millisecond, so 80.9 ms counts as 80 and still falls in
    // the best latency band.
    return {true, static_cast<std::uint64_t>(elapsed.count())};
}

// Runs `work` on a thread of its own, or here when no thread can be had.
template <class Work>
auto start(Work work) -> std::future<decltype(work())> {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        // Deferred work runs inside the caller's later get(), so the result still arrives, only
        // without running alongside the others.
        return std::async(std::launch::deferred, work);
    }
}

// NaN gets a fixed text. Other values follow the current rounding mode, by default half to even:
// 2.5 becomes 2 and 3.5 becomes 4.
std::string rounded_percent(float value) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{}", std::nearbyint(static_cast<double>(value)));
}

}  // namespace

std::string health_check_url(std::string_view site) {
    if (site.starts_with("http://") || site.starts_with("https://")) return std::string(site);
    return "http://" + std::string(site);
}

// The tests run in order, so a dual connection scores 8 even when its active interface is wired. A
// lone wired connection scores 10, and a kind other than Wi-Fi or Ethernet scores 6.
PartScore score_network(const records::ActiveNetworkInfo& network) {
    std::string name(text::trim(network.activeInterfaceName));
    if (name.empty() || name == kUnknownInterfaceName) return {0, "未联网"};
    if (network.dualConnected) return {8, "双连接（主用 " + name + "）"};
    if (network.activeInterfaceType == kKindWifi) return {8, "Wi-Fi 连接（" + name + "）"};
    if (network.activeInterfaceType == kKindEthernet) return {10, "有线连接（" + name + "）"};
    return {6, "已联网（" + name + "）"};
}

// The mean covers only the sites that answered; the others show up in the detail's count. With 70
// ms, 100 ms and one unreachable site, 170 / 2 is 85 ms, which scores 52 with the count 2/3.
QualityScore score_quality(const std::vector<SiteProbe>& probes) {
    std::uint64_t sum = 0;
    std::uint64_t answered = 0;
    for (const SiteProbe& probe : probes) {
        if (!probe.reachable) continue;
        sum += probe.latency_ms;
        ++answered;
    }
    // Must come before the division; an empty probe list ends here too.
    if (answered == 0) return {0, std::nullopt, "网络不可达"};
    std::uint64_t mean = sum / answered;
    std::uint32_t score = mean <= 80    ? 60
                          : mean <= 150 ? 52
                          : mean <= 250 ? 42
                          : mean <= 400 ? 30
                          : mean <= 600 ? 16
                                        : 6;
    // With a single site the count could only read 1/1, so it is left out.
    std::string detail = probes.size() < 2
                             ? fmt::format("{} ms", mean)
                             : fmt::format("{} ms（{}/{} 站点）", mean, answered, probes.size());
    return {score, mean, std::move(detail)};
}

// Each bound belongs to the better band: CPU at 30 and memory at 66 percent give 15 + 8 = 23.
PartScore score_resources(float cpu_pct, float memory_pct) {
    // NaN fails every comparison and scores the lowest.
    std::uint32_t cpu = cpu_pct <= 30 ? 15 : cpu_pct <= 50 ? 12 : cpu_pct <= 70 ? 8 : cpu_pct <= 85 ? 4 : 1;
    std::uint32_t memory = memory_pct <= 50   ? 15
                           : memory_pct <= 65 ? 12
                           : memory_pct <= 80 ? 8
                           : memory_pct <= 90 ? 4
                                              : 1;
    return {cpu + memory, "CPU " + rounded_percent(cpu_pct) + "%，内存 " + rounded_percent(memory_pct) + "%"};
}

// `sites` is taken by value so that the default can be added to it. It must stay unchanged once
// the probes start, as their tasks refer to its elements.
Result<HealthCheckResult> run_health_check(std::vector<std::string> sites,
                                           const HealthCheckOptions& options) {
    if (sites.empty()) {
        if (options.default_site.empty())
            return fail(std::string(kNoHealthCheckSiteText) + std::string(kHealthCheckSiteSetting));
        sites.push_back(options.default_site);
    }
    auto client = net::HttpClient::create({.total_timeout = options.request_limit});
    // Not fatal: the site probes then report unreachable, while the connection and the load are
    // still scored.
    if (!client) log::warn("health check without an HTTP client: {}", client.error().cause);
    // Shared by the concurrent site probes. `client` is declared before the futures and so
    // outlives them; a future from std::async waits for its running thread when destroyed.
    const net::HttpClient* http = client ? &*client : nullptr;

    std::vector<std::future<SiteProbe>> probes;
    for (const std::string& site : sites)
        probes.push_back(start([http, &site] { return probe_site(http, site); }));
    auto network = start([&] { return probe_active_network(options.network); });
    auto load = start([&] { return quick_load_sample(options.network.root, options.load_interval); });

    std::vector<SiteProbe> results;
    for (auto& probe : probes) {
        try {
            results.push_back(probe.get());
        } catch (const std::exception&) {
            // Keeps one result per site, so the count in the latency detail stays right.
            results.push_back({});
        }
    }
    records::ActiveNetworkInfo active;
    try {
        active = network.get();
    } catch (const std::exception& error) {
        log::warn("health check: network probe failed: {}", error.what());
        // The interface name stays empty, which score_network rates as not connected.
        active.activeInterfaceType = std::string(kKindUnknown);
    }
    Load measured;
    try {
        measured = load.get();
    } catch (const std::exception& error) {
        log::warn("health check: load sample failed: {}", error.what());
    }

    PartScore network_part = score_network(active);
    QualityScore quality = score_quality(results);
    PartScore resources = score_resources(measured.cpu_pct, measured.memory_pct);
    HealthCheckResult result;
    result.networkScore = network_part.score;
    result.networkDetail = std::move(network_part.detail);
    result.qualityScore = quality.score;
    result.latencyMs = quality.mean_ms;
    result.latencyDetail = std::move(quality.detail);
    result.resourceScore = resources.score;
    result.resourceDetail = std::move(resources.detail);
    result.cpuPct = measured.cpu_pct;
    result.memoryPct = measured.memory_pct;
    // The parts reach at most 10, 60 and 30, so the total stays within 100.
    result.totalScore = result.networkScore + result.qualityScore + result.resourceScore;
    return result;
}

}  // namespace pathlyra::host
