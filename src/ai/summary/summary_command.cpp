#include "ai/summary/summary_command.hpp"

#include <memory>

#include "ai/summary/summary_builder.hpp"
#include "command/declare.hpp"
#include "host/active_network.hpp"
#include "host/dns_probe.hpp"
#include "host/host_settings.hpp"
#include "host/interface_kind.hpp"
#include "host/public_ip.hpp"
#include "host/resource_monitor_state.hpp"
#include "host/resource_sampler.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr std::uint64_t kTopCount = 5;
const std::filesystem::path kSystemRoot = "/";

std::vector<ProcessLoad> process_loads(const std::vector<records::ProcessUsage>& processes) {
    std::vector<ProcessLoad> entries;
    for (const auto& process : processes)
        entries.push_back(ProcessLoad{process.name, process.pid, static_cast<double>(process.cpu_usage),
                                      process.memory_mb});
    return entries;
}

// One fresh resource sample through the monitor; empty lists when it cannot be taken.
TopProcesses sample_top_processes(const command::Handle& handle) {
    auto monitor = handle.states().find<host::ResourceMonitorState>();
    auto store = handle.states().find<store::DataStoreState>();
    if (!monitor || !store) return {};
    auto snapshot = host::sample_resource_snapshot(*monitor, *store, kTopCount, kTopCount);
    if (!snapshot) return {};
    return TopProcesses{process_loads(snapshot->cpu_top), process_loads(snapshot->memory_top)};
}

SummaryProbes probes_of(const command::Handle& handle, const host::HostSettings& settings) {
    SummaryProbes probes;
    probes.system_root = kSystemRoot;
    probes.active_network = [] { return host::probe_active_network(host::NetworkProbeOptions{kSystemRoot}); };
    probes.dns_server = [&settings] {
        return host::probe_dns_servers(
            host::DnsProbeOptions{settings.dns_echo_name, settings.dns_echo_server, kSystemRoot});
    };
    probes.public_ip = [&settings] { return host::lookup_public_ip(settings.public_ip_services); };
    probes.top_processes = [handle] { return sample_top_processes(handle); };
    return probes;
}

}  // namespace

void install_summary(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    auto settings = std::make_shared<const host::HostSettings>(host::read_host_settings(setup));
    add(registry, "ai_build_summary", async, handle(), state<store::DataStoreState>("store"),
        arg<std::string>("sessionId"), arg<std::int64_t>("startMs"), arg<std::int64_t>("endMs"),
        [settings](const Handle& handle, store::DataStoreState& store, const std::string& session_id,
                   std::int64_t start_ms, std::int64_t end_ms) -> Result<json::Json> {
            auto summary =
                build_data_summary(store, probes_of(handle, *settings), session_id, start_ms, end_ms);
            if (!summary) return fail(summary.error());
            return summary_value(*summary);
        });
}

}  // namespace pathlyra::ai::summary
