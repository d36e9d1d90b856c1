#pragma once
// The system's tools for repairing the network: which program, with which arguments, does each repair job
// here, chosen by the services the machine runs and the programs it has. Nothing runs here; the caller runs
// the commands under its own time limit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pathlyra::platform {

// What the table answers when the machine has no way to do the job.
inline constexpr std::string_view kNoDnsCacheText =
    "本机没有运行 DNS 缓存服务（systemd-resolved、nscd 或 dnsmasq），没有可刷新的缓存。";
inline constexpr std::string_view kNoRenewToolText =
    "本机没有可用的地址续租方式（NetworkManager、systemd-networkd 或 dhclient），无法续租 IP 配置。";
inline constexpr std::string_view kNoDnsManagerText =
    "本机没有运行 NetworkManager 或 systemd-resolved，无法在运行时切换网卡 DNS";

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

Result<RepairCommand> flush_dns_cache_command(const RepairMachine& machine);

struct RenewCommands {
    std::optional<RepairCommand> release;  // absent where the renewal is one step
    RepairCommand renew;
};

Result<RenewCommands> renew_address_commands(const RepairMachine& machine, const std::string& interface);

struct DnsSwitchCommands {
    RepairCommand read_previous;  // writes the servers set now
    RepairCommand set;
    RepairCommand add;
    RepairCommand restore;  // puts the previous servers back
};

Result<DnsSwitchCommands> dns_switch_commands(const RepairMachine& machine, const std::string& adapter,
                                              const std::string& primary, const std::string& secondary);

}  // namespace pathlyra::platform
