#pragma once
// Carrying out a fix action on this PC, or rehearsing it. The actions keep their catalogue's program names
// ("ipconfig", "netsh", "taskkill") in every text the user reads; the platform's table turns each step into
// the system's tool that does that job here. Every program runs without a shell and under a time limit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "host/host_records.hpp"
#include "platform/network_repair.hpp"
#include "platform/process_table.hpp"
#include "platform/process_tree.hpp"
#include "repair/fix_catalogue.hpp"

namespace pathlyra::repair {

inline constexpr std::string_view kUnknownActionPrefix = "未知动作标识：";
inline constexpr std::string_view kDryRunMessage = "仅进行演练，未实际修改系统配置。";
inline constexpr std::string_view kNoCandidateProcessText = "未找到可安全结束的高占用候选进程。";
inline constexpr std::string_view kDnsSwitchFailedPrefix = "自动切换 DNS 失败：";
inline constexpr std::string_view kNoActiveInterfaceText = "未找到活动网卡，无法续租 IP 配置。";
inline constexpr std::string_view kNoDnsAdapterText = "未找到可识别的活动网卡";
// When the machine has no way to do the job.
inline constexpr std::string_view kNoDnsCacheText =
    "本机没有运行 DNS 缓存服务（systemd-resolved、nscd 或 dnsmasq），没有可刷新的缓存。";
inline constexpr std::string_view kNoRenewToolText =
    "本机没有可用的地址续租方式（NetworkManager、systemd-networkd 或 dhclient），无法续租 IP 配置。";
inline constexpr std::string_view kNoDnsManagerText =
    "本机没有运行 NetworkManager 或 systemd-resolved，无法在运行时切换网卡 DNS";
inline constexpr std::string_view kResolversNotSetText =
    "公共 DNS 地址未设置：请在 pathlyra.json 的 publicDnsResolvers 中填写两个 IPv4 地址";

struct FixActionResult {
    std::string action_id;
    bool success = true;
    std::string message;
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
    bool requires_retest = false;
    bool requires_reboot = false;
    bool operator==(const FixActionResult&) const = default;
};

constexpr auto json_record(std::type_identity<FixActionResult>) {
    using namespace pathlyra::json;
    using R = FixActionResult;
    return record<R>("FixActionResult", field("action_id", &R::action_id), field("success", &R::success),
                     field("message", &R::message), field("stdout", &R::stdout_text),
                     field("stderr", &R::stderr_text), field("exit_code", &R::exit_code),
                     field("requires_retest", &R::requires_retest),
                     field("requires_reboot", &R::requires_reboot));
}

// One process considered for ending.
struct ProcessCandidate {
    std::string name;
    std::uint32_t pid = 0;
    float cpu_usage = 0;
    std::uint64_t memory_mb = 0;
    bool operator==(const ProcessCandidate&) const = default;
};

// Everything an execution reads of the machine; tests point each part at stubs.
struct FixEnvironment {
    // Where programs are looked up (the PATH the children get too), and the services that run.
    platform::RepairMachine machine;
    std::filesystem::path root = "/";  // of /proc
    std::chrono::milliseconds time_limit{30'000};
    std::chrono::milliseconds cpu_interval{500};  // between the two process readings
    std::optional<PublicResolvers> resolvers;
    std::function<records::ActiveNetworkInfo()> probe_network;
    std::uint32_t self_pid = 0;
    // Which processes may be ended at all; tests narrow it to their own child.
    std::function<bool(std::uint32_t pid)> may_end = [](std::uint32_t) { return true; };
};

// The machine as it is: PATH of this process, /proc, the active-network probe, services by process name.
FixEnvironment system_fix_environment(std::optional<PublicResolvers> resolvers);

// Adds every name of the list; a name already present stays once.
void build_protected_process_set(std::unordered_set<std::string>& set,
                                 const std::vector<std::string_view>& names);
// The lower-case names never ended: the system's own processes here and under a compatibility layer.
std::unordered_set<std::string> protected_process_names();

// The candidate to end from two readings of the processes, or none. Never this program, its ancestors or
// descendants, its session leader, a kernel thread, a process below ID 5 or a protected name.
std::optional<ProcessCandidate> choose_process(const std::vector<platform::ProcessSample>& samples,
                                               const std::vector<platform::ProcessLink>& links,
                                               std::uint32_t self_pid,
                                               const std::function<bool(std::uint32_t)>& may_end);

Result<FixActionResult> execute_fix_action(const FixEnvironment& environment, std::string_view action_id,
                                           bool dry_run);

}  // namespace pathlyra::repair
