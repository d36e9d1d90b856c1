/*
 * Chooses the external commands that would flush the DNS cache, renew an address or switch DNS
 * servers, and returns them as data without running them. The choosers see the machine through a
 * RepairMachine: a search path and a find_service callback, which system_repair_machine fills from
 * the environment and the process list. Each goes down its list in order and takes the first entry
 * whose conditions hold, so the order of the tests is the order of preference. When none fits, the
 * result is a NoRepairTool value.
 */
#include "platform/network_repair.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/process_list.hpp"

namespace pathlyra::platform {

namespace {

// A machine without a find_service callback counts as running no service.
bool runs(const RepairMachine& machine, NetworkService service) {
    return machine.find_service && machine.find_service(service).has_value();
}

bool has(const RepairMachine& machine, std::string_view program) {
    return find_program(machine.search_path, program).has_value();
}

}  // namespace

RepairMachine system_repair_machine(const std::filesystem::path& root) {
    RepairMachine machine;
    const char* path = std::getenv("PATH");
    machine.search_path =
        path && *path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    // The root is captured by value because the callback outlives this call. The processes are
    // listed anew on each call, so two calls may give different answers.
    machine.find_service = [root](NetworkService service) -> std::optional<std::uint32_t> {
        // A service without a row here makes at() throw once a process is compared, so a new
        // NetworkService value needs its name added.
        static const std::map<NetworkService, std::string_view> names = {
            {NetworkService::systemd_resolved, "systemd-resolved"},
            {NetworkService::nscd, "nscd"},
            {NetworkService::dnsmasq, "dnsmasq"},
            {NetworkService::network_manager, "NetworkManager"},
            {NetworkService::systemd_networkd, "systemd-networkd"}};
        for (const auto& process : list_processes(root))
            if (process.name == names.at(service)) return process.pid;
        return std::nullopt;
    };
    return machine;
}

// Empty entries are skipped instead of meaning the current directory: "/a::/b" with "x" tries
// /a/x, then /b/x.
std::optional<std::string> find_program(std::string_view search_path, std::string_view name) {
    std::string_view rest = search_path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            std::string candidate = std::string(folder) + "/" + std::string(name);
            // Directories can pass the X_OK test too, so the file type is checked as well.
            if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
                return candidate;
        }
        // This must come before the advance: npos + 1 wraps to 0, and the last folder would be
        // tried forever.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

RepairTool<RepairCommand> flush_dns_cache_command(const RepairMachine& machine) {
    if (runs(machine, NetworkService::systemd_resolved) && has(machine, "resolvectl"))
        return RepairCommand{"resolvectl", {"flush-caches"}};
    if (runs(machine, NetworkService::nscd) && has(machine, "nscd"))
        return RepairCommand{"nscd", {"--invalidate=hosts"}};
    // The pid itself is needed for the signal, so the callback is asked directly instead of
    // through runs().
    if (auto dnsmasq = machine.find_service ? machine.find_service(NetworkService::dnsmasq) : std::nullopt;
        dnsmasq && has(machine, "kill"))
        return RepairCommand{"kill", {"-s", "HUP", std::to_string(*dnsmasq)}};  // dnsmasq drops its cache
    return std::unexpected(NoRepairTool::dns_cache);
}

RepairTool<RenewCommands> renew_address_commands(const RepairMachine& machine, const std::string& interface) {
    if (runs(machine, NetworkService::network_manager) && has(machine, "nmcli"))
        return RenewCommands{RepairCommand{"nmcli", {"device", "disconnect", interface}},
                             RepairCommand{"nmcli", {"device", "connect", interface}}};
    // One command renews the lease here, so the first member stays empty; the other branches
    // release or disconnect first.
    if (runs(machine, NetworkService::systemd_networkd) && has(machine, "networkctl"))
        return RenewCommands{std::nullopt, RepairCommand{"networkctl", {"renew", interface}}};
    // No running service is required, which makes this the last resort.
    if (has(machine, "dhclient"))
        return RenewCommands{RepairCommand{"dhclient", {"-r", interface}},
                             RepairCommand{"dhclient", {interface}}};
    return std::unexpected(NoRepairTool::address_renewal);
}

// NetworkManager rewrites a resolved setting at the next lease, so it is asked first where it runs.
RepairTool<DnsSwitchCommands> dns_switch_commands(const RepairMachine& machine, const std::string& adapter,
                                                  const std::string& primary, const std::string& secondary) {
    if (runs(machine, NetworkService::network_manager) && has(machine, "nmcli"))
        return DnsSwitchCommands{
            RepairCommand{"nmcli", {"-g", "IP4.DNS", "device", "show", adapter}},
            RepairCommand{"nmcli", {"device", "modify", adapter, "ipv4.dns", primary + "," + secondary}},
            RepairCommand{"nmcli", {"device", "modify", adapter, "ipv4.ignore-auto-dns", "yes"}},
            RepairCommand{"nmcli", {"device", "reapply", adapter}}};
    // The "~." routing domain directs lookups for all names to this adapter's servers; setting the
    // servers alone would not do that. The revert command drops the adapter's settings again.
    if (runs(machine, NetworkService::systemd_resolved) && has(machine, "resolvectl"))
        return DnsSwitchCommands{RepairCommand{"resolvectl", {"dns", adapter}},
                                 RepairCommand{"resolvectl", {"dns", adapter, primary, secondary}},
                                 RepairCommand{"resolvectl", {"domain", adapter, "~."}},
                                 RepairCommand{"resolvectl", {"revert", adapter}}};
    return std::unexpected(NoRepairTool::dns_manager);
}

}  // namespace pathlyra::platform
