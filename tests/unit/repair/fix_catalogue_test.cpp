// The fix-action catalogue, its selection by findings, and which process an ending may choose.
#include "repair/fix_catalogue.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "repair/fix_execution.hpp"

namespace pathlyra::repair {
namespace {

// A missing findings list selects the whole catalogue, while a list that is present but empty
// selects nothing, so the two must not be merged. Names match exactly: another letter case or a
// leading blank makes a finding unknown, and an unknown finding adds no action.
TEST(FixCatalogue, FindingsSelectActionsInCatalogueOrder) {
    using Ids = std::vector<std::string>;
    struct Case {
        std::optional<Ids> findings;
        Ids actions;
    };
    // Rows come out in this order however the findings are ordered, and a finding given twice does
    // not repeat its action.
    const Ids all = {"flush_dns_cache", "reset_winhttp_proxy", "switch_dns_to_public",
                     "renew_ip_config", "reset_winsock",       "limit_high_traffic_process"};
    const Case cases[] = {
        {std::nullopt, all},
        {Ids{}, {}},
        {Ids{"no_such_finding"}, {}},
        {Ids{"resource_cpu_bottleneck"}, {"limit_high_traffic_process"}},
        {Ids{"dns_resolution_risk", "latency_jitter_risk"},
         {"flush_dns_cache", "reset_winhttp_proxy", "switch_dns_to_public"}},
        {Ids{"insufficient_bandwidth", "unstable_link"},
         {"reset_winhttp_proxy", "switch_dns_to_public", "renew_ip_config", "reset_winsock"}},
        {Ids{"UNSTABLE_LINK", " unstable_link"}, {}},
        {Ids{"resource_cpu_bottleneck", "resource_cpu_bottleneck"}, {"limit_high_traffic_process"}},
    };
    for (const auto& c : cases) {
        Ids got;
        for (const auto& row : select_fix_actions(c.findings, std::nullopt)) got.push_back(row.action_id);
        EXPECT_EQ(got, c.actions);
    }
}

TEST(FixCatalogue, RowsKeepTheirFieldOrderAndNameTheResolvers) {
    auto rows = build_fix_action_catalogue(PublicResolvers{"192.0.2.53", "198.51.100.53"});
    // The whole text is compared, so moving a key fails the test just as changing a value does.
    EXPECT_EQ(
        json::to_text(rows[0]),
        R"({"action_id":"flush_dns_cache","title":"刷新 DNS 缓存","description":"清空本地 DNS 解析缓存。",)"
        R"("risk_level":"low","requires_admin":false,"requires_confirmation":false,"category":"dns",)"
        R"("prechecks":["当前设备存在可用网络连接。"],"postchecks":["检查目标域名解析是否恢复正常。",)"
        R"("观察时延是否下降。"],"rollback_hint":"该操作为幂等刷新，无需显式回滚。"})");
    // The description carries the two addresses handed to the builder, so the row must be built
    // from the argument and not from fixed text.
    EXPECT_EQ(rows[2].description, "自动识别当前出网网卡并设置公共解析器（192.0.2.53 / 198.51.100.53）。");
}

TEST(FixExecution, ProcessChoiceSparesTheSystemAndThisProgram) {
    // Process tree: 1 init; 300 session leader of this program (400), whose child is 410; 500 a
    // compositor; 600 a kernel thread; 700.. ordinary programs.
    std::vector<platform::ProcessLink> links = {
        {1, 0, 1, 0, false},       {3, 1, 1, 0, false},       {300, 1, 300, 0, false},
        {350, 300, 300, 0, false}, {400, 350, 300, 0, false}, {410, 400, 300, 0, false},
        {500, 1, 500, 0, false},   {600, 2, 0, 0, true},      {700, 1, 700, 0, false},
        {710, 1, 700, 0, false},   {720, 1, 700, 0, false},   {730, 1, 700, 0, false}};
    auto sample = [](std::uint32_t pid, std::string name, float cpu, std::uint64_t mb) {
        // The shift turns MiB into bytes: 256 becomes 268435456.
        return platform::ProcessSample{pid, std::move(name), cpu, mb << 20};
    };
    // This predicate accepts each pid, so no refusal below comes from it; the refusals come from
    // the samples and the process tree.
    auto all = [](std::uint32_t) { return true; };
    struct Case {
        std::string what;
        std::vector<platform::ProcessSample> samples;
        std::optional<std::uint32_t> chosen;
    };
    // The cases about spared processes give every sample a CPU value of 90 or 99, so low load
    // cannot explain their empty answer. Either threshold is enough alone: 5.0 CPU with 0 MiB
    // qualifies, as does 0 CPU with 256 MiB, while 4.9 with 255 misses both. In the ordering case
    // 710 and 720 tie at 30 CPU, and 900 MiB beats 1.
    const Case cases[] = {
        {"low ids, init, session leader, ancestors, itself, its child, a kernel thread",
         {sample(3, "x", 99, 0), sample(1, "init", 99, 0), sample(300, "bash2", 90, 0),
          sample(350, "term", 90, 0), sample(400, "self", 90, 0), sample(410, "kid", 90, 0),
          sample(600, "kworker", 90, 0)},
         std::nullopt},
        {"protected names in any letter case",
         {sample(500, "Xwayland", 90, 0), sample(700, "EXPLORER.EXE", 90, 0), sample(710, "sshd", 90, 0)},
         std::nullopt},
        {"thresholds are inclusive", {sample(700, "a", 4.9f, 255), sample(710, "b", 5.0f, 0)}, 710},
        {"memory alone qualifies", {sample(700, "a", 4.9f, 255), sample(710, "b", 0, 256)}, 710},
        {"highest CPU first, then memory",
         {sample(700, "a", 20, 10), sample(710, "b", 30, 1), sample(720, "c", 30, 900)},
         720},
        {"nothing busy enough", {sample(700, "a", 1, 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        // 400 is passed as this program's own pid; its ancestors 350 and 300 and its child 410
        // follow from the links.
        auto chosen = choose_process(c.samples, links, 400, all);
        EXPECT_EQ(chosen ? std::optional(chosen->pid) : std::nullopt, c.chosen) << c.what;
    }
}

}  // namespace
}  // namespace pathlyra::repair
