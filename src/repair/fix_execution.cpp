/*
 * Carries out one fix action by ID and reports its message, output and exit code.
 * execute_fix_action finds the action in the catalogue, answers a dry run at once, and otherwise
 * runs system tools or ends a process. Tool runs pass through run_command_capture, and their
 * output gathers in a Collectors object that lives for one action. The error texts keep Windows
 * program names, while the commands come from the platform layer. Ending a process measures load
 * twice, chooses a candidate that is neither protected nor related to this program, and checks its
 * identity before the kill.
 */
#include "repair/fix_execution.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "core/text/decode.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/unicode_case.hpp"
#include "core/text/white_space.hpp"
#include "host/active_network.hpp"
#include "host/interface_kind.hpp"
#include "platform/child_process.hpp"
#include "platform/network_repair.hpp"
#include "platform/process_identity.hpp"

namespace pathlyra::repair {

namespace {

// The program names the texts keep, whatever runs in their place here.
constexpr std::string_view kIpconfig = "ipconfig";
constexpr std::string_view kNetsh = "netsh";
constexpr std::string_view kTaskkill = "taskkill";

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The empty return serves values outside the listed ones.
std::string no_repair_tool_text(platform::NoRepairTool missing) {
    switch (missing) {
        case platform::NoRepairTool::dns_cache:
            return std::string(kNoDnsCacheText);
        case platform::NoRepairTool::address_renewal:
            return std::string(kNoRenewToolText);
        case platform::NoRepairTool::dns_manager:
            return std::string(kNoDnsManagerText);
    }
    return {};
}

// The exit codes shown when ending a process fails, though no program ran: exit_code_of_errno
// picks 128 for a process that is gone and 1 for any other errno.
constexpr std::int32_t kNoSuchProcessCode = 128;
constexpr std::int32_t kAccessDeniedCode = 1;

// Gathers the results of an action's commands in the order they ran. It reaches the caller only
// when the action succeeds; a failing action returns its error text alone.
struct Collectors {
    std::int32_t last_exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// The decoded result of one finished command. A nonzero exit code is still a Capture and not a
// failure, so callers have to test it themselves.
struct Capture {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
};

// One run of a real program under the name the texts give it.
struct Step {
    // The name shown in error texts, which may differ from the program that runs. The view does
    // not own its text and is given the constants above.
    std::string_view logical;
    platform::RepairCommand command;
};

std::string start_failed_text(std::string_view logical, std::string_view cause) {
    return "执行命令 " + std::string(logical) + " 失败：" + std::string(cause);
}

std::string exit_code_text(std::string_view logical, std::int32_t code) {
    return std::string(logical) + " 执行失败，退出码 " + std::to_string(code);
}

// Fails when the program is not found, cannot be started, runs out of time or cannot be read.
// Callers can thus tell "did not run to its end" from "ran and returned an error", which is left
// to them in the exit code.
Result<Capture> run_command_capture(const FixEnvironment& environment, const Step& step) {
    auto path = platform::find_program(environment.machine.search_path, step.command.program);
    if (!path) return fail(start_failed_text(step.logical, "未找到程序 " + step.command.program));
    platform::ChildCommand command;
    command.program = *path;
    command.arguments = step.command.arguments;
    // The program is looked up in the same search path that it receives as PATH. The C locale
    // keeps tools that honour it from translating their messages into the user's language.
    command.environment = {{"PATH", environment.machine.search_path}, {"LC_ALL", "C"}};
    command.time_limit = environment.time_limit;
    auto outcome = platform::run_child(command);
    if (!outcome) return fail(start_failed_text(step.logical, outcome.error()));
    // Tested before the read error, so a run that has both is reported as a timeout.
    if (outcome->timed_out) return fail("执行命令 " + std::string(step.logical) + " 超时");
    if (outcome->read_error) return fail(start_failed_text(step.logical, *outcome->read_error));
    // Output that is not valid UTF-8 is converted with losses rather than refused. A run without
    // an exit code counts as -1, which the callers' tests for 0 treat as a failure.
    return Capture{text::utf8_lossy(outcome->standard_output), text::utf8_lossy(outcome->standard_error),
                   outcome->exit_code.value_or(-1)};
}

// Puts the output of successive commands on lines of their own: "  a\n\n" followed by "b" gives
// "a\nb\n". Blank output adds nothing, not even an empty line. The last line end is trimmed when
// the result is built.
void append_command_output(Collectors& collectors, std::string_view out, std::string_view err) {
    if (auto trimmed = text::trim(out); !trimmed.empty()) (collectors.stdout_text += trimmed) += '\n';
    if (auto trimmed = text::trim(err); !trimmed.empty()) (collectors.stderr_text += trimmed) += '\n';
}

// Adds the rule that a nonzero exit code is a failure. Code and output are stored before that
// test. A command that never gave a Capture leaves last_exit_code as the previous command set it.
Status run_fix_command(const FixEnvironment& environment, Collectors& collectors, const Step& step) {
    auto capture = run_command_capture(environment, step);
    if (!capture) return fail(capture.error());
    collectors.last_exit_code = capture->exit_code;
    append_command_output(collectors, capture->stdout_text, capture->stderr_text);
    if (capture->exit_code != 0) return fail(exit_code_text(step.logical, capture->exit_code));
    return {};
}

// An interface name that could be read as an option is never handed to a tool.
bool usable_interface(std::string_view name) {
    std::string_view trimmed = text::trim(name);
    // A blank name, the host layer's unknown name and "N/A" all mean that no interface was found.
    // Both '-' and '/' are refused as first characters, since either can introduce an option.
    return !trimmed.empty() && trimmed != host::kUnknownInterfaceName && trimmed != "N/A" &&
           !name.starts_with('-') && !name.starts_with('/');
}

// ---- actions ------------------------------------------------------------------------------------------

Status renew_ip_config(const FixEnvironment& environment, Collectors& collectors) {
    records::ActiveNetworkInfo network = environment.probe_network();
    if (!usable_interface(network.activeInterfaceName)) return fail(std::string(kNoActiveInterfaceText));
    auto commands = platform::renew_address_commands(environment.machine, network.activeInterfaceName);
    if (!commands) return fail(no_repair_tool_text(commands.error()));
    // The renewal runs even after a failed release, which would otherwise leave the link without an address.
    Status released = commands->release
                          ? run_fix_command(environment, collectors, Step{kIpconfig, *commands->release})
                          : Status{};
    Status renewed = run_fix_command(environment, collectors, Step{kIpconfig, commands->renew});
    // A failed release is reported even when the renewal worked, and it hides the renewal's own
    // error when both fail. With no release command, the renewal alone decides.
    if (!released) return released;
    return renewed;
}

// Lists the adapters to try, the active one first whatever its type, then the Wi-Fi and Ethernet
// ones in the probe's order. Names that differ only in case count as one and the first spelling is
// kept: active "eth0" with "ETH0" and "wlan0" in the list gives "eth0", "wlan0".
std::vector<std::string> candidate_dns_adapters(const records::ActiveNetworkInfo& network) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto offer = [&](const std::string& name) {
        if (!usable_interface(name)) return;
        if (seen.insert(text::to_lower(name)).second) names.push_back(name);
    };
    offer(network.activeInterfaceName);
    for (const auto& entry : network.interfaces)
        if (entry.interfaceType == "wifi" || entry.interfaceType == "ethernet") offer(entry.name);
    return names;
}

// Two failed adapters give the prefix followed by "eth0: … | wlan0: …"; the separator stands only
// between entries.
std::string join_dns_errors(const std::vector<std::string>& errors) {
    std::string joined(kDnsSwitchFailedPrefix);
    for (std::size_t i = 0; i < errors.size(); ++i) joined += (i ? " | " : "") + errors[i];
    return joined;
}

// Empty on success, else the adapter's error. The previous servers go to stdout first, and a failure
// after the servers were set puts the previous ones back.
std::string switch_adapter(const FixEnvironment& environment, Collectors& collectors,
                           const std::string& adapter, const PublicResolvers& resolvers) {
    auto commands =
        platform::dns_switch_commands(environment.machine, adapter, resolvers.primary, resolvers.secondary);
    if (!commands) return no_repair_tool_text(commands.error());
    // The previous servers are read and noted before the set command runs. If they cannot be read
    // the adapter is given up here, because no record would remain from which to put them back.
    auto previous = run_command_capture(environment, Step{kNetsh, commands->read_previous});
    if (!previous) return previous.error();
    if (previous->exit_code != 0) return "读取原 DNS 失败，退出码 " + std::to_string(previous->exit_code);
    std::string_view servers = text::trim(previous->stdout_text);
    append_command_output(collectors,
                          "网卡 " + adapter + " 原 DNS：" + std::string(servers.empty() ? "无" : servers),
                          previous->stderr_text);

    auto set = run_command_capture(environment, Step{kNetsh, commands->set});
    if (!set) return set.error();
    append_command_output(collectors, set->stdout_text, set->stderr_text);
    // A failed set ends the attempt without running the restore command, which belongs to a
    // failure of the add step.
    if (set->exit_code != 0) return "set dns 失败，退出码 " + std::to_string(set->exit_code);

    auto add = run_command_capture(environment, Step{kNetsh, commands->add});
    std::string error;
    if (!add) {
        error = add.error();
    } else {
        append_command_output(collectors, add->stdout_text, add->stderr_text);
        // The empty text is the success signal that switch_dns_to_public tests for, so each
        // failing path must return a text that is not empty.
        if (add->exit_code == 0) return {};
        error = "add dns 失败，退出码 " + std::to_string(add->exit_code);
    }
    // Reached only when the set command worked and the add command did not. A successful restore
    // still returns the add error, so the caller goes on to the next adapter. A failed restore is
    // appended to that error, which tells the user that the old servers may not be back.
    auto restore = run_command_capture(environment, Step{kNetsh, commands->restore});
    if (!restore) return error + "；恢复原 DNS 失败：" + restore.error();
    append_command_output(collectors, restore->stdout_text, restore->stderr_text);
    if (restore->exit_code != 0)
        return error + "；恢复原 DNS 失败，退出码 " + std::to_string(restore->exit_code);
    return error;
}

// Tries the adapters in turn and stops at the first success, so at most one adapter ends up
// switched by a call that succeeds. What earlier adapters printed stays in the collectors and is
// returned with that success. If none succeeds, the failure joins the errors of all adapters
// tried.
Result<std::string> switch_dns_to_public(const FixEnvironment& environment, Collectors& collectors) {
    if (!environment.resolvers) return fail(std::string(kResolversNotSetText));
    std::vector<std::string> adapters = candidate_dns_adapters(environment.probe_network());
    if (adapters.empty()) return fail(std::string(kDnsSwitchFailedPrefix) + std::string(kNoDnsAdapterText));
    std::vector<std::string> errors;
    for (const std::string& adapter : adapters) {
        std::string error = switch_adapter(environment, collectors, adapter, *environment.resolvers);
        if (error.empty()) {
            collectors.last_exit_code = 0;
            return "已将网卡 " + adapter + " 的 DNS 切换为公共解析器。";
        }
        errors.push_back(adapter + ": " + error);
    }
    return fail(join_dns_errors(errors));
}

// ESRCH covers both a process that ended and one whose ID was taken over, as the caller sets it
// for the latter. EPERM, like the rest, becomes 1.
std::int32_t exit_code_of_errno(int error) {
    return error == ESRCH ? kNoSuchProcessCode : kAccessDeniedCode;
}

// 12.34 becomes "12.3". The buffer has room for the largest finite float, which needs 39 digits
// before the point.
std::string one_decimal(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value));
    return buffer;
}

Result<std::string> limit_high_traffic_process(const FixEnvironment& environment) {
    // Processor shares need two readings: a single one would give each process's lifetime average.
    platform::ProcessTable table;
    table.refresh(environment.root);
    std::this_thread::sleep_for(environment.cpu_interval);
    // It has to be the same table, which keeps the tick counts of the first reading. A process
    // first seen now is still measured over its whole life.
    table.refresh(environment.root);
    // Read after the samples, so a process that ended in between has a sample but no link, and
    // choose_process passes it over. The start ticks taken here later prove that the ID still
    // means the same process.
    std::vector<platform::ProcessLink> links = platform::read_process_links(environment.root);
    auto chosen = choose_process(table.processes(), links, environment.self_pid, environment.may_end);
    if (!chosen) return fail(std::string(kNoCandidateProcessText));

    auto seen = std::ranges::find(links, chosen->pid, &platform::ProcessLink::pid);
    // The handle is opened before the start ticks are read again. In the reverse order the process
    // could end after the check and its ID pass to a new one, which the handle would then hold.
    auto handle = platform::ProcessHandle::open(chosen->pid);
    int error = handle ? 0 : handle.error();
    if (handle) {
        // The handle holds whatever process has the ID now; it must be the one the snapshot saw.
        auto now = platform::read_process_link(environment.root, chosen->pid);
        // If PID 4000 had start ticks 900 in the snapshot and has 1500 now, it is a newcomer. It
        // is left alone and the action reports the chosen process as gone.
        if (!now || seen == links.end() || now->start_ticks != seen->start_ticks)
            error = ESRCH;
        else
            error = handle->kill();
    }
    if (error != 0) return fail(exit_code_text(kTaskkill, exit_code_of_errno(error)));
    // The figures are those of the choice, measured before the kill. No tool has run, so the
    // collectors keep exit code 0 and empty output.
    return "已结束候选进程 " + chosen->name + " (PID " + std::to_string(chosen->pid) + ")，执行前占用约 " +
           one_decimal(chosen->cpu_usage) + "% CPU / " + std::to_string(chosen->memory_mb) + " MB 内存。";
}

std::string not_supported_text(const FixAction& action) {
    return "本机为 Linux 系统，“" + action.title + "”仅适用于 Windows，无需也无法执行。";
}

const std::vector<std::string_view>& windows_protected_names() {
    // Entries must be in lower case, because choose_process lowers a process's name before looking
    // it up. An entry with a capital letter would protect nothing.
    static const std::vector<std::string_view> names = {"system",
                                                        "system idle process",
                                                        "registry",
                                                        "smss.exe",
                                                        "csrss.exe",
                                                        "wininit.exe",
                                                        "services.exe",
                                                        "lsass.exe",
                                                        "svchost.exe",
                                                        "winlogon.exe",
                                                        "dwm.exe",
                                                        "explorer.exe",
                                                        "taskhostw.exe",
                                                        "fontdrvhost.exe",
                                                        "sihost.exe",
                                                        "ctfmon.exe",
                                                        "searchhost.exe",
                                                        "startmenuexperiencehost.exe",
                                                        "runtimebroker.exe",
                                                        "conhost.exe",
                                                        "powershell.exe",
                                                        "pwsh.exe",
                                                        "cmd.exe",
                                                        "node.exe",
                                                        "code.exe",
                                                        "codex.exe",
                                                        "pathlyra.exe"};
    return names;
}

// The processes a Linux desktop cannot lose: init, logins, the display server and session, the bus, the
// network stack, shells, and this program with its helpers.
const std::vector<std::string_view>& linux_protected_names() {
    // Names are matched whole and not by prefix, hence separate entries such as "sshd" and
    // "sshd-session". They follow the same lower-case rule, so "networkmanager" stands for
    // NetworkManager.
    static const std::vector<std::string_view> names = {"init",
                                                        "systemd",
                                                        "systemd-journald",
                                                        "systemd-logind",
                                                        "systemd-udevd",
                                                        "systemd-networkd",
                                                        "systemd-resolved",
                                                        "systemd-timesyncd",
                                                        "dbus-daemon",
                                                        "dbus-broker",
                                                        "polkitd",
                                                        "networkmanager",
                                                        "wpa_supplicant",
                                                        "dhclient",
                                                        "sshd",
                                                        "sshd-session",
                                                        "login",
                                                        "agetty",
                                                        "getty",
                                                        "sudo",
                                                        "su",
                                                        "xorg",
                                                        "xwayland",
                                                        "xvfb",
                                                        "gnome-shell",
                                                        "gnome-session-binary",
                                                        "mutter",
                                                        "kwin_wayland",
                                                        "kwin_x11",
                                                        "plasmashell",
                                                        "ksmserver",
                                                        "weston",
                                                        "sway",
                                                        "xfwm4",
                                                        "xfce4-session",
                                                        "lxsession",
                                                        "gdm",
                                                        "gdm3",
                                                        "gdm-session-worker",
                                                        "gdm-x-session",
                                                        "gdm-wayland-session",
                                                        "lightdm",
                                                        "sddm",
                                                        "bash",
                                                        "sh",
                                                        "dash",
                                                        "zsh",
                                                        "fish",
                                                        "pathlyra",
                                                        "pathlyra-capture",
                                                        "pathlyra-tracert",
                                                        "pathlyra-testbridge"};
    return names;
}

}  // namespace

void build_protected_process_set(std::unordered_set<std::string>& set,
                                 const std::vector<std::string_view>& names) {
    for (std::string_view name : names) set.emplace(name);
}

// Joins both lists, so a process that bears a Windows name, such as "explorer.exe", is protected
// on Linux as well. Names in both lists would be stored once.
std::unordered_set<std::string> protected_process_names() {
    std::unordered_set<std::string> names;
    build_protected_process_set(names, windows_protected_names());
    build_protected_process_set(names, linux_protected_names());
    return names;
}

// Picks the process to end, or none. Samples lacking a link, kernel threads, protected names,
// relatives of this program and processes that may_end refuses are dropped. The rest are sorted by
// load, and the first one heavy enough is chosen.
std::optional<ProcessCandidate> choose_process(const std::vector<platform::ProcessSample>& samples,
                                               const std::vector<platform::ProcessLink>& links,
                                               std::uint32_t self_pid,
                                               const std::function<bool(std::uint32_t)>& may_end) {
    std::unordered_map<std::uint32_t, const platform::ProcessLink*> by_pid;
    // The map points into `links`, which must stay unchanged while this function runs.
    for (const auto& link : links) by_pid.emplace(link.pid, &link);
    // True when `pid` is `ancestor` or lies below it.
    auto descends_from = [&](std::uint32_t pid, std::uint32_t ancestor) {
        // The walk goes up by parent ID and ends at 0, at an unknown process or at the depth
        // limit. The limit matters because links read one after another need not fit together:
        // with a loop of parents the walk would otherwise never end.
        for (std::size_t depth = 0; pid != 0 && depth < by_pid.size() + 1; ++depth) {
            if (pid == ancestor) return true;
            auto found = by_pid.find(pid);
            if (found == by_pid.end()) return false;
            pid = found->second->parent;
        }
        return false;
    };
    // A session's ID is the process ID of its leader. If this program has no link the value stays
    // 0, which matches no candidate because IDs below 5 are passed over.
    std::uint32_t session_leader = 0;
    if (auto self = by_pid.find(self_pid); self != by_pid.end()) session_leader = self->second->session;
    const auto protected_names = protected_process_names();

    std::vector<ProcessCandidate> candidates;
    for (const auto& sample : samples) {
        // This spares PID 1 whatever its name is.
        if (sample.pid < 5) continue;
        auto link = by_pid.find(sample.pid);
        if (link == by_pid.end() || link->second->kernel_thread) continue;
        // Spares this program, its children and its ancestors. In the chain 100, 200 (this
        // program), 300, the first call drops 200 and 300 and the second drops 100. Another child
        // of 100 stays a candidate unless it leads the session.
        if (sample.pid == session_leader || descends_from(sample.pid, self_pid) ||
            descends_from(self_pid, sample.pid))
            continue;
        if (protected_names.contains(text::to_lower(sample.name))) continue;
        // An empty function means no such limit, so the other tests decide alone.
        if (may_end && !may_end(sample.pid)) continue;
        // The shift gives whole mebibytes rounded down: 268435456 bytes become 256, one byte less
        // gives 255 and misses the memory threshold below.
        candidates.push_back({sample.name, sample.pid, sample.cpu_usage, sample.memory_bytes >> 20});
    }
    // Highest processor share first, with memory deciding between equal shares. The sort is
    // stable, so candidates equal in both keep the order of the samples, which for a ProcessTable
    // means the lower PID first.
    std::ranges::stable_sort(candidates, [](const ProcessCandidate& a, const ProcessCandidate& b) {
        if (a.cpu_usage > b.cpu_usage) return true;
        if (b.cpu_usage > a.cpu_usage) return false;
        return a.memory_mb > b.memory_mb;
    });
    // The first candidate need not qualify: with 4% and 100 MB ahead of 2% and 300 MB, the second
    // is chosen for its memory. If none reaches 5% or 256 MB, nothing is ended.
    auto chosen = std::ranges::find_if(
        candidates, [](const ProcessCandidate& c) { return c.cpu_usage >= 5.0f || c.memory_mb >= 256; });
    if (chosen == candidates.end()) return std::nullopt;
    return *chosen;
}

FixEnvironment system_fix_environment(std::optional<PublicResolvers> resolvers) {
    FixEnvironment environment;
    // The machine description is derived from the default root. A caller that changes root
    // afterwards has to derive it again, or the commands and the process readings would refer to
    // different trees.
    environment.machine = platform::system_repair_machine(environment.root);
    environment.resolvers = std::move(resolvers);
    environment.probe_network = [] { return host::probe_active_network(); };
    // choose_process needs this ID to spare the program itself, its relatives and its session
    // leader.
    environment.self_pid = static_cast<std::uint32_t>(platform::current_process_id());
    return environment;
}

// An ID outside the catalogue fails before anything runs. Commands run one after another in the
// calling thread, so the call can last for several time limits, plus the measuring interval when a
// process is to be ended.
Result<FixActionResult> execute_fix_action(const FixEnvironment& environment, std::string_view action_id,
                                           bool dry_run) {
    auto catalogue = build_fix_action_catalogue(environment.resolvers);
    auto action = std::ranges::find(catalogue, action_id, &FixAction::action_id);
    if (action == catalogue.end())
        return fail(std::string(kUnknownActionPrefix) + text::echo_prefix(action_id));
    // Answered before the actions are told apart, so a dry run succeeds for any catalogue entry,
    // including those that a real run refuses as meant for Windows only.
    if (dry_run)
        return FixActionResult{action->action_id, true, std::string(kDryRunMessage), "", "", 0, false, false};

    Collectors collectors;
    // Starts as a failure; each branch below either replaces it or returns.
    Result<std::string> message = fail(std::string());
    if (action_id == kFlushDnsCache) {
        auto command = platform::flush_dns_cache_command(environment.machine);
        if (!command) return fail(no_repair_tool_text(command.error()));
        if (auto ran = run_fix_command(environment, collectors, Step{kIpconfig, *command}); !ran)
            return fail(ran.error());
        message = "DNS 缓存刷新完成。";
    } else if (action_id == kRenewIpConfig) {
        if (auto ran = renew_ip_config(environment, collectors); !ran) return fail(ran.error());
        message = "IP 配置续租完成。";
    } else if (action_id == kSwitchDnsToPublic) {
        message = switch_dns_to_public(environment, collectors);
    } else if (action_id == kLimitHighTrafficProcess) {
        message = limit_high_traffic_process(environment);
    } else {
        // The WinHTTP proxy and the Winsock catalogue have no counterpart on this system.
        return fail(not_supported_text(*action));
    }
    // Only the DNS switch and the process action can arrive here with a failure, since the other
    // branches return theirs directly.
    if (!message) return fail(message.error());
    return FixActionResult{std::string(action_id),
                           true,
                           std::move(*message),
                           std::string(text::trim(collectors.stdout_text)),
                           std::string(text::trim(collectors.stderr_text)),
                           collectors.last_exit_code,
                           true,
                           action_id == kResetWinsock};
}

}  // namespace pathlyra::repair
