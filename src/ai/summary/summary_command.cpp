/*
 * Registers the ai_build_summary command and connects the builder to the real machine. Each call
 * turns the handle into a set of probes, passes them with the session and window to
 * build_data_summary, and returns the document or the error text. The probes are closures that do
 * their work when the builder calls them, not when probes_of makes them.
 */
#include "ai/summary/summary_command.hpp"

#include <memory>

#include "ai/summary/summary_builder.hpp"
#include "command/declare.hpp"
#include "host/active_network.hpp"
#include "host/dns_probe.hpp"
#include "host/host_contexts.hpp"
#include "host/host_environment.hpp"
#include "host/public_ip.hpp"
#include "host/resource_sampler.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::summary {

namespace {

// Given once for the CPU list and once for the memory list of a sample.
constexpr std::uint64_t kTopCount = 5;

std::vector<ProcessLoad> process_loads(const std::vector<records::ProcessUsage>& processes) {
    std::vector<ProcessLoad> loads;
    for (const auto& process : processes) {
        loads.push_back(ProcessLoad{process.name, process.pid, static_cast<double>(process.cpu_usage),
                                    process.memory_mb});
    }
    return loads;
}

// One fresh resource sample through the monitor the resource page samples; empty lists when it cannot be
// taken.
TopProcesses sample_top_processes(const command::Handle& handle) {
    auto sampling = host::resource_sampling(handle);
    if (!sampling) return {};
    auto snapshot = host::sample_resource_snapshot(sampling->monitor, sampling->store, kTopCount, kTopCount);
    if (!snapshot) return {};
    return TopProcesses{process_loads(snapshot->cpu_top), process_loads(snapshot->memory_top)};
}

// The host probes with the registered settings and roots; without them (a core without the host
// subsystem) the system's own roots and no outside service.
SummaryProbes probes_of(const command::Handle& handle) {
    auto registered = handle.states().find<host::HostEnvironment>();
    // find gives nothing when no environment is registered; a default-constructed one then stands
    // in.
    auto environment = registered ? registered : std::make_shared<host::HostEnvironment>();
    SummaryProbes probes;
    probes.system_root = environment->system_root;
    // Each of these closures shares ownership of the environment, because the builder runs the
    // network and DNS probes on other threads.
    probes.active_network = [environment] { return host::probe_active_network(environment->network); };
    probes.dns_server = [environment] { return host::probe_dns_servers(environment->dns_probe()); };
    probes.public_ip = [environment] {
        return host::lookup_public_ip(environment->settings.public_ip_services);
    };
    // The handle is copied into the closure, which is called after this function has returned.
    probes.top_processes = [handle] { return sample_top_processes(handle); };
    return probes;
}

}  // namespace

void install_summary(command::Registry& registry) {
    using namespace command;
    using enum command::Mode;
    // Handle, store and the three arguments reach the lambda in the order they are declared here.
    add(registry, "ai_build_summary", async, handle(), state<store::DataStoreState>("store"),
        arg<std::string>("sessionId"), arg<std::int64_t>("startMs"), arg<std::int64_t>("endMs"),
        [](const Handle& handle, store::DataStoreState& store, const std::string& session_id,
           std::int64_t start_ms, std::int64_t end_ms) -> Result<ValueForm<DataSummary>> {
            auto summary = build_data_summary(store, probes_of(handle), session_id, start_ms, end_ms);
            if (!summary) return fail(summary.error());
            return ValueForm<DataSummary>{std::move(*summary)};
        });
}

}  // namespace pathlyra::ai::summary
