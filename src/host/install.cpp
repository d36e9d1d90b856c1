/*
 * Registers the host subsystem: two shared states, the resource monitor and the environment, and
 * the commands that the pages call. The handlers run after install has returned, so they capture
 * shared pointers or copies and never its locals by reference. Commands wrapped in answer_or turn
 * an exception into a fallback value, while the health check and the optical query report errors
 * through their Result. The resource commands receive their states as declared parameters instead
 * of captures.
 */
#include "host/install.hpp"

#include <memory>

#include "command/declare.hpp"
#include "core/log.hpp"
#include "host/active_network.hpp"
#include "host/dns_probe.hpp"
#include "host/fallback_network.hpp"
#include "host/health_check.hpp"
#include "host/host_environment.hpp"
#include "host/host_settings.hpp"
#include "host/interface_kind.hpp"
#include "host/optical_query.hpp"
#include "host/public_ip.hpp"
#include "host/resource_monitor_state.hpp"
#include "host/resource_runs.hpp"
#include "host/resource_sampler.hpp"
#include "host/system_facts.hpp"
#include "store/data_store_state.hpp"
#include "store/history_fault.hpp"
#include "store/result_readers.hpp"

namespace pathlyra::host {

namespace {

// The optical service's data, passed on unchanged: normally an object of the members the optical page
// shows (numbers or texts as the service sends them), never null.
struct OpticalQualityShape {
    static constexpr std::string_view name = "OpticalQualityData";
    // The TypeScript form of the reply. It lists every JSON kind except null, since the service's
    // value is not reshaped on the way.
    static constexpr std::string_view ts =
        "{ [member: string]: JsonValue } | JsonValue[] | string | number | boolean";
};

// The home page asks again every 3 s: a probe ends before the next one, so probes never pile up.
constexpr std::chrono::milliseconds kNetworkQueryLimit{2000};

// A namespace-scope object, so the handlers below can use it without capturing it.
const std::filesystem::path kSystemRoot = "/";

// A body that must always answer: an exception becomes the fallback value (and a log line).
template <class Work, class Fallback>
auto answer_or(std::string_view what, Work work, Fallback fallback) -> decltype(work()) {
    // `fallback` is a callable, so its value is built only after a failure. Only exceptions
    // derived from std::exception are turned into it; others pass through.
    try {
        return work();
    } catch (const std::exception& error) {
        log::warn("{} failed: {}", what, error.what());
        return fallback();
    }
}

}  // namespace

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    // `setup.clock` is dereferenced here and so must be set before install is called.
    auto monitor = std::make_shared<ResourceMonitorState>(kSystemRoot, *setup.clock);
    registry.states().add(monitor);
    // The same root goes to the network probe and to the environment, so the network, DNS and load
    // readings look at one system tree.
    auto environment = std::make_shared<HostEnvironment>(HostEnvironment{
        read_host_settings(setup), NetworkProbeOptions{kSystemRoot, kNetworkQueryLimit}, kSystemRoot});
    registry.states().add(environment);
    // This pointer aims at the settings member but shares ownership of the whole environment, so a
    // handler that holds it keeps the environment alive.
    std::shared_ptr<const HostSettings> settings(environment, &environment->settings);
    // A copy, so the handlers that capture it do not depend on the environment object.
    const NetworkProbeOptions network = environment->network;

    add(registry, "get_pc_os", sync,
        [] { return Result<std::string>(os_text(platform::read_os_identity(kSystemRoot))); });
    add(registry, "get_system_info", sync,
        [] { return Result<OsCpuMemoryInfo>(read_system_info(kSystemRoot)); });
    // The two texts succeed or fail together: an exception while reading either one replaces both
    // with the not-available text.
    add(registry, "get_pc_cpu_memory", async, [] {
        using Pair = std::pair<std::string, std::string>;
        return Result<Pair>(answer_or(
            "processor and memory", [] { return read_cpu_memory_texts(kSystemRoot); },
            [] { return Pair(kNotAvailable, kNotAvailable); }));
    });
    // The probe's options are built from the environment on each call, inside answer_or, so a
    // failure there is also answered with the fallback.
    add(registry, "get_pc_dns", async, [environment] {
        return Result<std::string>(answer_or(
            "DNS probe", [&] { return probe_dns_servers(environment->dns_probe()); },
            [] { return std::string(kNotAvailable); }));
    });
    // The echo services come from the settings; the inner lambda may capture by reference because
    // answer_or runs it before the handler returns.
    add(registry, "get_pc_public_ip", async, [settings] {
        return Result<std::string>(answer_or(
            "public address", [&] { return lookup_public_ip(settings->public_ip_services); },
            [] { return std::string(kNotAvailable); }));
    });
    // not_detected_network is passed as the function itself and is called only when the probe
    // throws.
    add(registry, "get_active_network_info", async, [network] {
        return Result<records::ActiveNetworkInfo>(answer_or(
            "active network", [&] { return probe_active_network(network); }, not_detected_network));
    });
    // Runs the full probe and keeps only the name. The not-available text is used just for an
    // exception; otherwise the name is returned as the probe reports it.
    add(registry, "get_pc_interface", async, [network] {
        return Result<std::string>(answer_or(
            "active network", [&] { return probe_active_network(network).activeInterfaceName; },
            [] { return std::string(kNotAvailable); }));
    });
    add(registry, "get_network_interfaces", sync,
        [] { return Result<std::vector<records::InterfaceCounters>>(list_interface_counters(kSystemRoot)); });
    add(registry, "run_health_check", async, arg<std::vector<std::string>>("sites"),
        [settings, network](std::vector<std::string> sites) {
            // The request limit and the load interval keep their defaults of 5 s and 200 ms, so a
            // check with a slow site can outlast the 2 s limit given to the network probe.
            HealthCheckOptions options;
            options.default_site = settings->health_check_site;
            options.network = network;
            return run_health_check(std::move(sites), options);
        });
    add(registry, "get_optical_quality_result", async, state<store::DataStoreState>("dataStore"),
        arg<std::string>("publicIp"), arg<std::optional<std::string>>("port"),
        [settings](
            store::DataStoreState& store, const std::string& public_ip,
            const std::optional<std::string>& port) -> Result<command::ShapedJson<OpticalQualityShape>> {
            // The store comes from the registered states, the address and the optional port from
            // the page, and the service's own data from the captured settings.
            auto result = get_optical_quality_result(store, settings->optical, public_ip, port);
            if (!result) {
                // The error goes to the log and, unchanged, to the caller, which gets no fallback
                // value here.
                log::info("optical query failed: {}", result.error());
                return fail(result.error());
            }
            return command::ShapedJson<OpticalQualityShape>{std::move(*result)};
        });

    // The scene is optional and is handed on as received, so start_resource_run has to deal with
    // its absence.
    add(registry, "start_resource_run", async, state<ResourceMonitorState>("state"),
        state<store::DataStoreState>("dataStore"), arg<std::optional<std::string>>("scene"),
        [](ResourceMonitorState& state, store::DataStoreState& store,
           const std::optional<std::string>& scene) { return start_resource_run(state, store, scene); });
    add(registry, "finish_resource_run", async, state<ResourceMonitorState>("state"),
        state<store::DataStoreState>("dataStore"),
        [](ResourceMonitorState& state, store::DataStoreState& store) {
            return finish_resource_run(state, store);
        });
    // The two counts are separate, so a page can ask for process lists of different lengths by CPU
    // and by memory.
    add(registry, "get_resource_snapshot", async, state<ResourceMonitorState>("state"),
        state<store::DataStoreState>("dataStore"), arg<std::uint64_t>("cpuTopCount"),
        arg<std::uint64_t>("memoryTopCount"),
        [](ResourceMonitorState& state, store::DataStoreState& store, std::uint64_t cpu_top,
           std::uint64_t memory_top) { return sample_resource_snapshot(state, store, cpu_top, memory_top); });
    add(registry, "get_resource_chart_data", async, state<store::DataStoreState>("dataStore"),
        arg<std::uint64_t>("sinceMs"), [](store::DataStoreState& store, std::uint64_t since_ms) {
            // Limited before the cast because the query takes a signed time: UINT64_MAX would turn
            // into -1, an early start instead of a late one, and now becomes INT64_MAX.
            return store::told_to_staff(
                store, store::query_resource_chart(
                           store, static_cast<std::int64_t>(std::min<std::uint64_t>(since_ms, INT64_MAX))));
        });
}

}  // namespace pathlyra::host
