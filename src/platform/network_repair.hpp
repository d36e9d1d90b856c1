#pragma once
// The system's tools for repairing the network: which program, with which arguments, does each repair job
// here, chosen by the services the machine runs and the programs it has. Nothing runs here; the caller runs
// the commands under its own time limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra::platform {

// What the table answers when the machine has no way to do the job: no DNS cache service runs, no tool
// renews the address, no manager switches an adapter's DNS servers at run time.
enum class NoRepairTool { dns_cache, address_renewal, dns_manager };
template <class T>
using RepairTool = std::expected<T, NoRepairTool>;

// The services whose presence decides the tool.
enum class NetworkService { systemd_resolved, nscd, dnsmasq, network_manager, systemd_networkd };

// Everything the table reads of the machine; tests point both parts at stubs.
struct RepairMachine {
    // Where programs are looked up.
    std::string search_path;
    // The process ID of the service when it runs.
    std::function<std::optional<std::uint32_t>(NetworkService)> find_service;
};

// This process's PATH (else the usual folders), and the services among the processes under proc/ of `root`.
RepairMachine system_repair_machine(const std::filesystem::path& root);

// The first executable regular file called `name` in the folders of `search_path`, else none.
std::optional<std::string> find_program(std::string_view search_path, std::string_view name);

struct RepairCommand {
    std::string program;  // a bare name, found through the machine's search path
    std::vector<std::string> arguments;
};

RepairTool<RepairCommand> flush_dns_cache_command(const RepairMachine& machine);

struct RenewCommands {
    std::optional<RepairCommand> release;  // absent where the renewal is one step
    RepairCommand renew;
};

RepairTool<RenewCommands> renew_address_commands(const RepairMachine& machine, const std::string& interface);

struct DnsSwitchCommands {
    RepairCommand read_previous;  // writes the servers set now
    RepairCommand set;
    RepairCommand add;
    RepairCommand restore;  // puts the previous servers back
};

RepairTool<DnsSwitchCommands> dns_switch_commands(const RepairMachine& machine, const std::string& adapter,
                                                  const std::string& primary, const std::string& secondary);

}  // namespace pathlyra::platform
