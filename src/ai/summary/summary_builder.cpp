/*
 * Assembles a session's summary document from history, probes and scene signals, then writes it
 * back to the session. build_data_summary loads the session for its scene, runs the metrics,
 * network and DNS work on threads of their own while it samples processes and the public address
 * itself, and joins them all. The results are merged before the scene signals are collected,
 * because those take the merged metrics as input. Storing comes last: the text first, then the
 * status.
 */
#include "ai/summary/summary_builder.hpp"

#include <exception>
#include <future>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/scene_signals.hpp"
#include "host/system_facts.hpp"
#include "platform/cpu_info.hpp"
#include "platform/memory_info.hpp"
#include "platform/os_identity.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr std::string_view kPlaceholder = "unknown";
constexpr std::string_view kPlanningStatus = "planning";

// Rethrows the stored exception to get back its type, so only one derived from std::exception adds
// its text: a step "scene signals" that throws with "x" gives "scene signals failed: x". `failure`
// must not be null.
std::string failure_text(std::string_view step, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string(step) + " failed: " + error.what();
    } catch (...) {
        return std::string(step) + " failed";
    }
}

// Dedicated threads, not the shared pool: the builder itself runs on a pool thread and must not wait for
// work that needs another one.
template <class Work>
auto start_thread(Work work) {
    // A future from std::async waits in its destructor, so leaving the caller early, even by an
    // exception, still joins the thread.
    return std::async(std::launch::async, std::move(work));
}

}  // namespace

EnvironmentInfo build_environment_info(const std::filesystem::path& system_root) {
    EnvironmentInfo environment;
    environment.os = host::os_text(platform::read_os_identity(system_root));
    auto brands = platform::read_processor_brands(system_root);
    // Without a brand the cpu text stays empty.
    if (!brands.empty()) environment.cpu = brands.front();
    if (auto memory = platform::read_memory_info(system_root)) {
        double gib = static_cast<double>(memory->total_bytes);
        // Three divisions by 1024 turn bytes into binary gigabytes: 17,179,869,184 bytes become
        // 16.
        for (int step = 0; step < 3; ++step) gib *= 1.0 / 1024.0;
        environment.memoryTotalGb = gib;
    }
    environment.networkInterface = kPlaceholder;
    environment.publicIp = kPlaceholder;
    return environment;
}

Result<SummaryMetrics> collect_summary_metrics(const store::DataStoreState& store, std::string_view scene,
                                               std::int64_t start_ms, std::int64_t end_ms,
                                               const std::filesystem::path& system_root) {
    auto connection = store::open_window_reads(store);
    if (!connection) return fail(std::string(kMetricsDbOpenError) + connection.error());
    SummaryMetrics out;
    std::uint64_t unsent_latency_rows = 0;
    // Latency has to run before the density check below, which needs the unsent rows it counts.
    out.metrics.latency = summarize_latency(*connection, start_ms, end_ms, &unsent_latency_rows);
    out.metrics.speed = summarize_speed(*connection, start_ms, end_ms);
    out.metrics.resource = summarize_resource(*connection, start_ms, end_ms);
    out.metrics.routeTrace = summarize_trace(*connection, start_ms, end_ms);
    out.metrics.optical = summarize_optical(*connection, start_ms, end_ms);
    if (scene == kLiveScene) out.metrics.live = summarize_live(*connection, start_ms, end_ms);
    out.density = assess_data_density(*connection, start_ms, end_ms, scene, unsent_latency_rows);
    out.anomalies = detect_all_anomalies(*connection, start_ms, end_ms);
    // Works on the finished list in place, so it has to follow detection.
    correlate_anomalies(out.anomalies);
    out.environment = build_environment_info(system_root);
    return out;
}

InterfaceSignals interface_signals(const records::ActiveNetworkInfo& network) {
    InterfaceSignals signals{network.activeInterfaceName, network.activeInterfaceType, std::nullopt,
                             std::nullopt};
    for (const auto& entry : network.interfaces) {
        // The first entry with the active name wins; without one both signal values stay absent.
        if (entry.name == network.activeInterfaceName) {
            signals.signalQualityPct = entry.signalQualityPct;
            signals.signalDbm = entry.signalDbm;
            break;
        }
    }
    return signals;
}

Result<DataSummary> build_data_summary(store::DataStoreState& store, const SummaryProbes& probes,
                                       std::string_view session_id, std::int64_t start_ms,
                                       std::int64_t end_ms) {
    auto loaded = store::load_ai_session(store, session_id);
    if (!loaded) return fail(loaded.error());
    std::string scene = std::move(loaded->session.scene);

    // The store is captured by reference and must outlive the thread; scene is copied because it
    // is used again below.
    auto metrics_task = start_thread([&store, scene, start_ms, end_ms, root = probes.system_root] {
        return collect_summary_metrics(store, scene, start_ms, end_ms, root);
    });
    auto network_task = start_thread(probes.active_network);
    auto dns_task = start_thread(probes.dns_server);
    // These two probes run on the calling thread while the three tasks are under way.
    TopProcesses top = probes.top_processes();
    std::string public_ip = probes.public_ip();

    // Every step is awaited before any result is judged, so no thread outlives the command.
    network_task.wait();
    dns_task.wait();
    Result<SummaryMetrics> metrics = fail(std::string());
    try {
        // get() rethrows what the thread threw; a step that reports an error normally is handled
        // by the test after it.
        metrics = metrics_task.get();
    } catch (...) {
        return fail(failure_text("summary metrics", std::current_exception()));
    }
    if (!metrics) return fail(metrics.error());
    records::ActiveNetworkInfo network;
    try {
        network = network_task.get();
    } catch (...) {
        // A network probe that threw is called once more, now on this thread.
        network = probes.active_network();
    }
    std::string dns;
    try {
        dns = dns_task.get();
    } catch (...) {
        // A DNS failure does not end the build; it reads as no server and leaves the list empty.
        dns = kNoDnsServer;
    }

    EnvironmentInfo environment = std::move(metrics->environment);
    environment.networkInterface = network.activeInterfaceName;
    environment.publicIp = public_ip;
    environment.dnsServers.clear();
    if (dns != kNoDnsServer) environment.dnsServers.push_back(dns);
    // The process lists are set before SceneInputs copies the metrics, and only when the window
    // has a resource summary to hold them.
    if (metrics->metrics.resource) {
        metrics->metrics.resource->topCpuProcesses = top.cpuTop;
        metrics->metrics.resource->topMemoryProcesses = top.memoryTop;
    }

    SceneInputs inputs{scene, start_ms, end_ms, metrics->metrics, top, interface_signals(network)};
    Result<SceneSignals> signals = fail(std::string());
    try {
        signals = collect_scene_signals(store, inputs);
    } catch (...) {
        return fail(failure_text("scene signals", std::current_exception()));
    }
    if (!signals) return fail(signals.error());

    DataSummary summary;
    summary.timeRange = {start_ms, end_ms, format_duration_human(window_length_ms(start_ms, end_ms))};
    summary.scene = scene;
    summary.environment = std::move(environment);
    summary.metricsSummary = std::move(metrics->metrics);
    summary.dataDensity = std::move(metrics->density);
    summary.anomalies = std::move(metrics->anomalies);
    summary.dataQuality = assess_data_quality(start_ms, end_ms);
    summary.sceneSignals = std::move(*signals);

    std::string text;
    try {
        text = summary_text(summary);
    } catch (...) {
        return fail(failure_text("writing the summary", std::current_exception()));
    }
    // The status changes only after the text is stored; if this write fails, the session keeps the
    // status it had.
    if (auto stored = store::update_ai_session_field(store, session_id, "summary_json", text); !stored) {
        return fail(stored.error());
    }
    if (auto status = store::set_ai_session_status(store, session_id, kPlanningStatus); !status) {
        return fail(status.error());
    }
    return summary;
}

}  // namespace pathlyra::ai::summary
