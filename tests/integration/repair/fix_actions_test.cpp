// Fix actions against stub programs that log their arguments. The stubs' folder is the only search path
// the actions and their children get, so no real network tool of this machine can be reached; the kill
// test ends only a child of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/json/json.hpp"
#include "repair/fix_execution.hpp"
#include "repair/install.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::repair {
namespace {

using namespace std::chrono_literals;
using platform::NetworkService;

// Ended, or left as a zombie for its new parent to reap.
bool process_gone_soon(pid_t pid) {
    // 500 pauses of 20 ms, so about 10 s at most.
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The program name stands in brackets in this line and may itself hold spaces or a ')', so
        // only the last ')' is a sure mark. The state letter follows it after one space, hence
        // close + 2 below, which is reached only once npos has been ruled out.
        auto close = text.rfind(')');
        if (!stat || close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Works in three steps: install_stubs() writes fake tools into bin(), environment() describes a
// machine that searches only there, and calls() reads back the command lines the stubs logged, in
// the order they ran.
class FixActions : public ::testing::Test {
  protected:
    // Each rule: a glob over "program args…", its exit code, one line of output and seconds to sleep.
    struct Rule {
        std::string pattern;
        int exit_code = 0;
        std::string output;
        // Kept as text since it goes into the rules file as it stands; empty means no pause.
        std::string sleep;
    };

    // Both lists may be empty. Without programs bin() is not created, so no tool is found; a stub
    // that no rule matches logs its line, prints nothing and exits 0.
    void install_stubs(const std::vector<std::string>& programs, const std::vector<Rule>& rules) {
        // One rule per line with '|' between the fields, which is where the stub's read splits it,
        // so a pattern or an output must not hold a '|' or a line break. The stubs read the file
        // on each run.
        std::ofstream rules_file(dir_ / "rules");
        for (const auto& rule : rules)
            rules_file << rule.pattern << '|' << rule.exit_code << '|' << rule.output << '|' << rule.sleep
                       << '\n';
        for (const auto& program : programs) {
            auto path = bin() / program;
            std::filesystem::create_directories(bin());
            std::ofstream script(path);
            // The stub sets its own PATH first, because it needs basename and sleep and is started
            // with only bin() to search. It logs its line before it looks at the rules, so a stub
            // killed during its pause still appears in calls(). $pattern stands unquoted in the
            // case, which makes it a glob, and the break lets the first matching rule win.
            script << "#!/bin/sh\nPATH=/usr/bin:/bin\nline=\"$(basename \"$0\") $*\"\n"
                   << "printf '%s\\n' \"$line\" >> '" << (dir_ / "log").string() << "'\ncode=0\n"
                   << "while IFS='|' read -r pattern rcode out pause; do\n"
                   << "  case \"$line\" in $pattern) code=$rcode; [ -n \"$out\" ] && printf '%s\\n' \"$out\";"
                   << " [ -n \"$pause\" ] && sleep \"$pause\"; break;; esac\n"
                   << "done < '" << (dir_ / "rules").string() << "'\nexit $code\n";
            // Closed before an action can start it: Linux refuses to execute a file that is open
            // for writing.
            script.close();
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    }
    std::filesystem::path bin() const { return dir_ / "bin"; }
    // Empty if nothing ran: a stub creates the log, so without one the file cannot be opened and
    // the loop ends at once.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream log(dir_ / "log");
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }
    // Describes a made-up machine from the running services and the active interface. The default
    // may_end refuses every process, so a test that wants one ended has to say which.
    FixEnvironment environment(std::set<NetworkService> services, std::string active = "eth0") {
        FixEnvironment env;
        env.machine.search_path = bin().string();
        env.time_limit = 10s;
        env.resolvers = PublicResolvers{"192.0.2.53", "198.51.100.53"};
        // Captures the name by copy, because the function is called after this method has returned
        // and its parameters are gone.
        env.probe_network = [active] {
            records::ActiveNetworkInfo info;
            info.activeInterfaceName = active;
            records::NetworkInterfaceInfo wifi;
            // A second adapter beside the active one. Switching DNS goes on to it when the active
            // one fails, which is why wlan0 turns up in the expected calls and errors.
            wifi.name = "wlan0";
            wifi.interfaceType = "wifi";
            info.interfaces = {wifi};
            return info;
        };
        // A service in the set is reported with process ID 4242, the number expected again in
        // "kill -s HUP 4242", a command that goes to a stub and signals no real process.
        env.machine.find_service = [services](NetworkService service) -> std::optional<std::uint32_t> {
            if (services.contains(service)) return 4242;
            return std::nullopt;
        };
        env.self_pid = static_cast<std::uint32_t>(::getpid());
        env.may_end = [](std::uint32_t) { return false; };
        return env;
    }
    void TearDown() override {
        // The tripwire: every program that ran is one of the stubs.
        for (const auto& line : calls())
            EXPECT_TRUE(std::filesystem::exists(bin() / line.substr(0, line.find(' '))));
    }

    test_support::TempDir temp_;
    // Has to stay below temp_, from which it is initialised: members are built in the order they
    // are declared.
    std::filesystem::path dir_ = temp_.path();
};

TEST_F(FixActions, EachActionRunsTheToolOfTheServiceThatRuns) {
    struct Case {
        std::string what;
        std::string action;
        std::set<NetworkService> services;
        // The stubs to install. Some cases list a tool that must stay unused, such as dhclient
        // beside nmcli, so that the choice between them is tested.
        std::vector<std::string> programs;
        std::vector<std::string> calls;
        std::string message;
    };
    // Where two services run, the expected calls show which one wins: resolved before nscd for the
    // cache, NetworkManager before resolved for DNS. Switching DNS first reads the servers in use
    // and only then sets the new ones, so the first call of those cases changes nothing.
    const Case cases[] = {
        {"resolved flushes",
         "flush_dns_cache",
         {NetworkService::systemd_resolved, NetworkService::nscd},
         {"resolvectl", "nscd"},
         {"resolvectl flush-caches"},
         "DNS 缓存刷新完成。"},
        {"nscd where resolved does not run",
         "flush_dns_cache",
         {NetworkService::nscd},
         {"resolvectl", "nscd"},
         {"nscd --invalidate=hosts"},
         "DNS 缓存刷新完成。"},
        {"dnsmasq is told to drop its cache",
         "flush_dns_cache",
         {NetworkService::dnsmasq},
         {"kill"},
         {"kill -s HUP 4242"},
         "DNS 缓存刷新完成。"},
        {"NetworkManager releases and renews",
         "renew_ip_config",
         {NetworkService::network_manager},
         {"nmcli", "dhclient"},
         {"nmcli device disconnect eth0", "nmcli device connect eth0"},
         "IP 配置续租完成。"},
        {"networkd renews in one step",
         "renew_ip_config",
         {NetworkService::systemd_networkd},
         {"networkctl", "dhclient"},
         {"networkctl renew eth0"},
         "IP 配置续租完成。"},
        {"dhclient without a manager",
         "renew_ip_config",
         {},
         {"dhclient"},
         {"dhclient -r eth0", "dhclient eth0"},
         "IP 配置续租完成。"},
        {"resolved link DNS",
         "switch_dns_to_public",
         {NetworkService::systemd_resolved},
         {"resolvectl"},
         {"resolvectl dns eth0", "resolvectl dns eth0 192.0.2.53 198.51.100.53", "resolvectl domain eth0 ~."},
         "已将网卡 eth0 的 DNS 切换为公共解析器。"},
        {"NetworkManager ahead of resolved",
         "switch_dns_to_public",
         {NetworkService::systemd_resolved, NetworkService::network_manager},
         {"resolvectl", "nmcli"},
         {"nmcli -g IP4.DNS device show eth0", "nmcli device modify eth0 ipv4.dns 192.0.2.53,198.51.100.53",
          "nmcli device modify eth0 ipv4.ignore-auto-dns yes"},
         "已将网卡 eth0 的 DNS 切换为公共解析器。"},
    };
    for (const auto& c : cases) {
        // Each case starts with no tools and no log. Otherwise a stub of an earlier case could be
        // found, or its calls would be counted again.
        std::filesystem::remove_all(bin());
        std::filesystem::remove(dir_ / "log");
        install_stubs(c.programs, {});
        auto result = execute_fix_action(environment(c.services), c.action, false);
        ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
        EXPECT_EQ(result->message, c.message) << c.what;
        EXPECT_TRUE(result->success && result->requires_retest && !result->requires_reboot) << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
    }
}

TEST_F(FixActions, FailuresKeepTheLogicalProgramNames) {
    struct Case {
        std::string what;
        std::string action;
        std::set<NetworkService> services;
        std::vector<std::string> programs;
        std::vector<Rule> rules;
        // One case gives the text 未知接口 in place of a device name; it is refused before nmcli is
        // started, though the stub is there.
        std::string active;
        // The whole message. It says ipconfig where the stub that failed was resolvectl or nmcli,
        // since the reported name does not follow the tool. Where both adapters fail, their
        // reasons are joined by " | " in the order they were tried.
        std::string error;
        // Empty where the action has to be refused before a program runs. After a failed set step
        // the list goes straight on to wlan0 with no revert, while a failed release is still
        // followed by the connect.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no cache daemon",
         "flush_dns_cache",
         {},
         {"resolvectl"},
         {},
         "eth0",
         std::string(repair::kNoDnsCacheText),
         {}},
        {"exit code",
         "flush_dns_cache",
         {NetworkService::systemd_resolved},
         {"resolvectl"},
         {{"resolvectl*", 1}},
         "eth0",
         "ipconfig 执行失败，退出码 1",
         {"resolvectl flush-caches"}},
        {"time limit",
         "flush_dns_cache",
         {NetworkService::systemd_resolved},
         {"resolvectl"},
         {{"resolvectl*", 0, "", "30"}},
         "eth0",
         "执行命令 ipconfig 超时",
         {"resolvectl flush-caches"}},
        {"unknown interface refused before anything runs",
         "renew_ip_config",
         {NetworkService::network_manager},
         {"nmcli"},
         {},
         "未知接口",
         std::string(kNoActiveInterfaceText),
         {}},
        {"no tool renews the address here",
         "renew_ip_config",
         {},
         {},
         {},
         "eth0",
         std::string(kNoRenewToolText),
         {}},
        {"no manager switches DNS here",
         "switch_dns_to_public",
         {},
         {},
         {},
         "eth0",
         std::string(kDnsSwitchFailedPrefix) + "eth0: " + std::string(kNoDnsManagerText) +
             " | wlan0: " + std::string(kNoDnsManagerText),
         {}},
        {"renewal still runs after a failed release; the first failure is told",
         "renew_ip_config",
         {NetworkService::network_manager},
         {"nmcli"},
         {{"nmcli device disconnect*", 4}, {"nmcli device connect*", 0}},
         "eth0",
         "ipconfig 执行失败，退出码 4",
         {"nmcli device disconnect eth0", "nmcli device connect eth0"}},
        {"every adapter fails its set step",
         "switch_dns_to_public",
         {NetworkService::systemd_resolved},
         {"resolvectl"},
         {{"resolvectl dns * 192.0.2.53*", 1}},
         "eth0",
         "自动切换 DNS 失败：eth0: set dns 失败，退出码 1 | wlan0: set dns 失败，退出码 1",
         {"resolvectl dns eth0", "resolvectl dns eth0 192.0.2.53 198.51.100.53", "resolvectl dns wlan0",
          "resolvectl dns wlan0 192.0.2.53 198.51.100.53"}},
        {"a proxy reset has no meaning here",
         "reset_winhttp_proxy",
         {},
         {},
         {},
         "eth0",
         "本机为 Linux 系统，“重置 WinHTTP 代理”仅适用于 Windows，无需也无法执行。",
         {}},
        {"ids are exact", "Flush_dns_cache", {}, {}, {}, "eth0", "未知动作标识：Flush_dns_cache", {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(bin());
        std::filesystem::remove(dir_ / "log");
        install_stubs(c.programs, c.rules);
        FixEnvironment env = environment(c.services, c.active);
        // Shorter than the 10 s of environment(), so the case whose stub pauses for 30 s runs into
        // the limit soon.
        env.time_limit = 1s;
        auto result = execute_fix_action(env, c.action, false);
        // Equality with fail() checks at once that the action failed and that the text is exact.
        EXPECT_EQ(result, fail(c.error)) << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
    }
}

TEST_F(FixActions, ALaterFailurePutsThePreviousServersBack) {
    // The first pattern has no glob and so matches only the call that reads the servers. Setting
    // them on eth0 finds no rule and exits 0, then the domain step exits 1. On wlan0 only the
    // reading call has a rule, so each step there succeeds.
    install_stubs({"resolvectl"}, {{"resolvectl dns eth0", 0, "Link 2 (eth0): 10.0.0.1"},
                                   {"resolvectl domain eth0*", 1},
                                   {"resolvectl dns wlan0", 0, "Link 3 (wlan0): 10.0.0.1"}});
    auto result =
        execute_fix_action(environment({NetworkService::systemd_resolved}), "switch_dns_to_public", false);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->message, "已将网卡 wlan0 的 DNS 切换为公共解析器。");
    // Holds the former servers of both adapters, one line each, including eth0, whose change was
    // taken back.
    EXPECT_EQ(result->stdout_text,
              "网卡 eth0 原 DNS：Link 2 (eth0): 10.0.0.1\n网卡 wlan0 原 DNS：Link 3 (wlan0): 10.0.0.1");
    // The revert follows directly on the failed domain step, before anything is done to wlan0.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "resolvectl dns eth0", "resolvectl dns eth0 192.0.2.53 198.51.100.53",
                           "resolvectl domain eth0 ~.", "resolvectl revert eth0", "resolvectl dns wlan0",
                           "resolvectl dns wlan0 192.0.2.53 198.51.100.53", "resolvectl domain wlan0 ~."}));
}

TEST_F(FixActions, ADryRunRunsNothingButStillKnowsTheIds) {
    install_stubs({"resolvectl"}, {});
    // The last argument asks for the dry run. A known id then answers success, and no retest is
    // asked for because nothing was changed.
    auto result = execute_fix_action(environment({NetworkService::systemd_resolved}), "reset_winsock", true);
    ASSERT_TRUE(result.has_value());
    // Comparing the whole text fixes the names and the order of the fields as well; stdout_text,
    // for one, goes out as "stdout".
    EXPECT_EQ(json::to_text(*result),
              R"({"action_id":"reset_winsock","success":true,"message":"仅进行演练，未实际修改系统配置。",)"
              R"("stdout":"","stderr":"","exit_code":0,"requires_retest":false,"requires_reboot":false})");
    // An unknown id is echoed by its beginning only, cut between characters.
    const std::string han = "刷";  // three bytes
    // The limit is 64 characters and not bytes: 64 times x comes back whole, 65 times is cut and
    // gets the ellipsis, and of 100 three-byte characters the first 64 stay, which is 192 bytes
    // with none split.
    const std::pair<std::string, std::string> unknown[] = {
        {"RESET_WINSOCK", "RESET_WINSOCK"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), std::string(64, 'x') + "…"},
        {std::string(1'000'000, 'x'), std::string(64, 'x') + "…"},
        {[&] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += han;
             return s;
         }(),
         [&] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += han;
             return s + "…";
         }()},
    };
    // An unknown id fails the same way in a dry run and in a real one. A mismatch prints the
    // length of the id, as one of them has a million characters.
    for (const auto& [id, echoed] : unknown)
        for (bool dry_run : {true, false})
            EXPECT_EQ(execute_fix_action(environment({}), id, dry_run), fail("未知动作标识：" + echoed))
                << id.size();
    // Covers the dry run and the unknown ids together, since the log is not removed within this
    // test.
    EXPECT_TRUE(calls().empty());
}

TEST_F(FixActions, EndsTheBusiestProcessItMayEndAndTellsWhich) {
    // A busy loop of the test's own under a name of its own, moved out of this process's tree by a second
    // fork (this program's descendants are never ended).
    std::string loop = (dir_ / "busyloop").string();
    // Linux names a process after the file it executes, so a copy of the shell under another name
    // shows up as busyloop.
    std::filesystem::copy_file("/bin/sh", loop);
    std::filesystem::permissions(loop, std::filesystem::perms::owner_all);
    // Brings the ID of the loop back to the test: the second fork reports it only to the process
    // in the middle.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t middle = ::fork();
    // The middle process starts the loop, writes its ID and leaves, which makes the loop an orphan
    // with a new parent. Both children leave by _exit, so exit handlers and buffers copied from
    // the test do not run a second time.
    if (middle == 0) {
        pid_t busy = ::fork();
        if (busy == 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            // Beside a full load at equal priority it may get under the share that makes it a candidate
            // (the kernel shares a core among all that run, by session group too): a session of its own
            // and the highest priority this test may give keep it the busiest.
            ::setsid();
            (void)::setpriority(PRIO_PROCESS, 0, -20);
            ::execl(loop.c_str(), "busyloop", "-c", "while :; do :; done", nullptr);
            ::_exit(127);
        }
        (void)!::write(ready[1], &busy, sizeof busy);
        ::_exit(0);
    }
    pid_t busy = 0;
    // Blocks until the ID has been written; so few bytes go through a pipe in one piece.
    ASSERT_EQ(::read(ready[0], &busy, sizeof busy), static_cast<ssize_t>(sizeof busy));
    ::close(ready[0]);
    ::close(ready[1]);
    ::waitpid(middle, nullptr, 0);

    FixEnvironment env = environment({});
    // Only the loop may be ended, so no other process of the host can be picked, however busy it
    // is.
    env.may_end = [busy](std::uint32_t pid) { return pid == static_cast<std::uint32_t>(busy); };
    env.cpu_interval = 300ms;
    auto result = execute_fix_action(env, "limit_high_traffic_process", false);
    if (result) {
        EXPECT_TRUE(result->message.starts_with("已结束候选进程 ")) << result->message;
        EXPECT_NE(result->message.find("(PID " + std::to_string(busy) + ")"), std::string::npos);
        // The loop is no child of this process and cannot be waited for, so its end is read from
        // /proc, where a zombie counts as ended.
        EXPECT_TRUE(process_gone_soon(busy));
    } else {
        ::kill(busy, SIGKILL);
        // FAIL() returns from the test at once, so the kill has to come before it; otherwise the
        // loop would go on after the run.
        FAIL() << result.error();
    }
}

}  // namespace
}  // namespace pathlyra::repair
