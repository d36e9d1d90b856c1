// The assistant's tool registry: the definitions the model reads, dispatch by exact name, and the tools
// that need no database or network.
#include <gtest/gtest.h>

#include <set>

#include "ai/chat/chat_turn.hpp"
#include "ai/tools/measurement_tools.hpp"
#include "ai/tools/system_tools.hpp"
#include "ai/tools/tool.hpp"
#include "core/event_bus.hpp"
#include "core/json/json.hpp"
#include "core/task_pool.hpp"
#include "support/fixture_tree.hpp"

namespace pathlyra::ai::tools {
namespace {

// Bundles everything a tool call needs, built anew for each call so nothing one tool does reaches
// the next case. The store is given a path in a directory that is not expected to exist, so the
// cases in this file have to get their answers without reading any history.
struct ContextHolder {
    EventBus events;
    command::StateRegistry states;
    TaskPool pool{TaskPool::Limits{.workers = 1}};
    store::DataStoreState store{"/nonexistent/history.db"};
    // Stays last: its initializer uses the four members above, and members are constructed in
    // declaration order and destroyed in reverse, so they exist for as long as the context does.
    ToolContext context{command::Handle(events, states, pool), store, "s1", "normal"};
};

// Runs one tool call from text to text: parse, dispatch, dump. An error comes back unchanged, so a
// case can compare the whole result with either a literal string or fail(...).
Result<std::string> call(const ToolRegistry& registry, std::string_view name, std::string_view args_text) {
    ContextHolder holder;
    // Text that does not parse is replaced by an empty object, so a typo in a case's arguments
    // shows up as a missing-argument answer and not as a parse error.
    auto args = json::parse(args_text);
    auto result = dispatch_tool_call(registry, name, args ? *args : json::Json::object(), holder.context);
    if (!result) return fail(result.error());
    return json::dump(*result);
}

TEST(ToolRegistry, EveryDefinitionReadsExactlyAsTheModelIsToSeeIt) {
    // Each value is the complete dumped definition, compared byte for byte. The dump writes object
    // keys in sorted order ("function" before "type"), while arrays such as enum and required keep
    // the order the tool gave them. A tool without mandatory arguments still prints an empty
    // required list. A changed word, a new parameter or a reordered enum therefore needs the same
    // edit here.
    const std::map<std::string, std::string> expected = {
        {"query_metrics",
         R"j({"function":{"description":"查询历史网络指标数据。可查询延迟、速度、系统资源等指标，支持指定时间范围和数据粒度。","name":"query_metrics","parameters":{"properties":{"end_ms":{"description":"结束时间戳（毫秒）","type":"integer"},"limit":{"description":"最多返回数据点数，默认100","type":"integer"},"metric_type":{"description":"指标类型","enum":["latency","speed","resource"],"type":"string"},"start_ms":{"description":"开始时间戳（毫秒）","type":"integer"}},"required":["metric_type","start_ms","end_ms"],"type":"object"}},"type":"function"})j"},
        {"query_trace_history",
         R"j({"function":{"description":"查询历史路由追踪结果。覆盖快速(fast)和精准(precise)两种模式。返回每次追踪的目标、跳数、Q 分等核心指标摘要。不返回完整 paths_json 以控制 token 消耗,需要详情时用 query_metrics 或具体表查询","name":"query_trace_history","parameters":{"properties":{"end_ms":{"description":"结束时间戳(毫秒)","type":"integer"},"limit":{"description":"最多返回条数,默认 20","type":"integer"},"mode":{"description":"追踪模式,默认 all","enum":["fast","precise","all"],"type":"string"},"start_ms":{"description":"起始时间戳(毫秒)","type":"integer"},"target":{"description":"可选,按目标 IP/域名过滤","type":"string"}},"required":["start_ms","end_ms"],"type":"object"}},"type":"function"})j"},
        {"query_optical_history",
         R"j({"function":{"description":"查询历史光网质态数据(光功率、衰减、上下行速率)。适合分析光路衰减趋势——光功率/衰减是渐变指标,孤立单次没意义,趋势才有诊断价值。如 query 范围内光功率从 -18dBm 降到 -25dBm,接近告警阈值,即可判定光路老化","name":"query_optical_history","parameters":{"properties":{"end_ms":{"description":"结束时间戳(毫秒)","type":"integer"},"limit":{"description":"最多返回条数,默认 50","type":"integer"},"start_ms":{"description":"起始时间戳(毫秒)","type":"integer"}},"required":["start_ms","end_ms"],"type":"object"}},"type":"function"})j"},
        {"query_live_history",
         R"j({"function":{"description":"查询历史直播推流抓包数据(snapshots 级别 bitrate + 每流的 TCP 重传/UDP 丢包/稳定性)。只读取用户已在直播页启动抓包后产生的历史快照,不会主动触发抓包。默认返回 snapshots 时序;若 include_streams=true 则一并返回推流候选流的详细指标。适合分析直播过程中卡顿与丢包的关联","name":"query_live_history","parameters":{"properties":{"end_ms":{"description":"结束时间戳(毫秒)","type":"integer"},"include_streams":{"description":"是否返回每流详情,默认 false","type":"boolean"},"limit":{"description":"snapshots 最多返回条数,默认 100","type":"integer"},"start_ms":{"description":"起始时间戳(毫秒)","type":"integer"}},"required":["start_ms","end_ms"],"type":"object"}},"type":"function"})j"},
        {"realtime_snapshot",
         R"j({"function":{"description":"获取当前系统状态快照，包括 CPU 使用率、内存、磁盘、网络接口信息。轻量级只读操作。","name":"realtime_snapshot","parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})j"},
        {"suggest_remediation",
         R"j({"function":{"description":"建议执行网络修复动作。注意：此工具不会直接执行操作，只会返回建议。用户需要在界面上手动确认后才会执行。","name":"suggest_remediation","parameters":{"properties":{"action":{"enum":["flush_dns","reset_proxy","switch_public_dns","renew_ip","reset_winsock","limit_process"],"type":"string"},"reason":{"type":"string"}},"required":["action","reason"],"type":"object"}},"type":"function"})j"},
        {"run_speed_test", R"j({"function":{"description":"执行一次完整的网速测试，测量下行速率、上行速率、延迟和抖动。测试需要约 15-30 秒，请在用户明确要求测速后再调用。","name":"run_speed_test","parameters":{"properties":{"download_url":{"description":"可选的下载测试 URL，留空使用默认节点","type":"string"},"upload_url":{"description":"可选的上传测试 URL，留空使用默认节点","type":"string"}},"required":[],"type":"object"}},"type":"function"})j"},
        {"run_latency_test",
         R"j({"function":{"description":"对指定网站列表执行时延和抖动测试。【重要】调用前必须先询问用户想测试哪些网站，不能自行假设目标。用户给出网站后再调用此工具，不要使用默认站点。","name":"run_latency_test","parameters":{"properties":{"request_count":{"default":10,"description":"每个站点的请求次数，默认 10","type":"integer"},"sites":{"description":"要测试的网站列表（必须由用户指定）","items":{"properties":{"name":{"description":"站点名称，如 百度","type":"string"},"url":{"description":"站点域名，如 www.baidu.com","type":"string"}},"required":["name","url"],"type":"object"},"minItems":1,"type":"array"}},"required":["sites"],"type":"object"}},"type":"function"})j"},
        {"run_route_trace",
         R"j({"function":{"description":"对指定地址执行路由追踪，展示完整网络路径和各跳延迟。【重要】调用前必须先询问用户要追踪哪个地址（域名或 IP），不能自行假设目标。","name":"run_route_trace","parameters":{"properties":{"max_hops":{"default":30,"description":"最大跳数，默认 30","type":"integer"},"target":{"description":"要追踪的目标地址（必须由用户指定），如 www.baidu.com 或 223.5.5.5","type":"string"}},"required":["target"],"type":"object"}},"type":"function"})j"},
    };
    ToolRegistry registry = build_tool_registry();
    auto definitions = list_tool_definitions(registry);
    // This count, the membership check in the loop and the count of distinct names work together:
    // nine definitions, each with a name in the map and no two alike, can only be the nine entries
    // above.
    ASSERT_EQ(definitions.size(), 9u);
    std::set<std::string> seen;
    for (const auto& definition : definitions) {
        std::string name = definition["function"]["name"].get<std::string>();
        // Fatal, because expected.at(name) below would throw on an unknown name and hide which one
        // it was.
        ASSERT_TRUE(expected.contains(name)) << name;
        EXPECT_EQ(json::dump(definition), expected.at(name)) << name;
        seen.insert(name);
    }
    // Catches a name listed twice, which the size check alone would let through in place of a
    // missing tool.
    EXPECT_EQ(seen.size(), 9u);
}

TEST(ToolRegistry, NamesAreLookedUpByExactBytes) {
    ToolRegistry registry = build_tool_registry();
    // A different case, no name at all, a leading space and a trailing newline: none is trimmed or
    // folded, and the error repeats the name with those same bytes.
    for (std::string_view name : {"Query_metrics", "", " realtime_snapshot", "query_metrics\n"})
        EXPECT_EQ(call(registry, name, "{}"), fail("Unknown tool: " + std::string(name))) << name;
}

TEST(ToolRegistry, RegisteringANameTwiceKeepsOneEntryWithTheNewObject) {
    // Static because member functions of a local class cannot use the enclosing function's
    // automatic variables; the destructor below counts into it.
    static int dropped = 0;
    struct Named final : Tool {
        explicit Named(std::string d) : text(std::move(d)) {}
        ~Named() override { ++dropped; }
        std::string name() const override { return "twice"; }
        std::string description() const override { return text; }
        json::Json parameters() const override { return json::Json::object(); }
        Result<json::Json> execute(json::Json, const ToolContext&) const override { return json::Json(text); }
        std::string text;
    };
    ToolRegistry registry;
    register_by_name(registry, std::make_unique<Named>("first"));
    register_by_name(registry, std::make_unique<Named>("second"));
    // Checked while the registry is still alive: the first object must have been destroyed by the
    // second registration, not later when the registry itself goes away.
    EXPECT_EQ(dropped, 1);
    ASSERT_EQ(registry.size(), 1u);
    // One destroyed object and one entry would also result if the new object had been thrown away
    // and the old one kept. Only the description tells the two outcomes apart.
    EXPECT_EQ(registry.at("twice")->description(), "second");
}

TEST(ToolRegistry, AFaultInsideAToolBecomesTheBlockingStepError) {
    // Stands for a tool that fails by exception instead of returning an error. The helper call()
    // has no try block, so the test passes only if the dispatch catches the exception and turns it
    // into a failed result.
    struct Throwing final : Tool {
        std::string name() const override { return "throws"; }
        std::string description() const override { return ""; }
        json::Json parameters() const override { return json::Json::object(); }
        Result<json::Json> execute(json::Json, const ToolContext&) const override {
            throw std::runtime_error("disk gone");
        }
    };
    ToolRegistry registry;
    register_by_name(registry, std::make_unique<Throwing>());
    // The exception's what() text is kept after a fixed prefix, so the cause still reaches whoever
    // reads the answer.
    EXPECT_EQ(call(registry, "throws", "{}"), fail(std::string("blocking step failed: disk gone")));
}

TEST(SuggestRemediation, AnswersTheSameAcknowledgementWhateverItIsGiven) {
    ToolRegistry registry = build_tool_registry();
    // A well-formed request, no fields, an action outside the declared enum, and an array where an
    // object belongs. The answer is the same for all four, so it says nothing about whether the
    // arguments fit the schema.
    for (std::string_view args :
         {R"({"action":"flush_dns","reason":"慢"})", "{}", R"({"action":"format_disk"})", "[1]"})
        EXPECT_EQ(call(registry, "suggest_remediation", args),
                  R"({"message":"已将修复建议展示在诊断面板，请在界面上确认执行","status":"suggested"})")
            << args;
}

TEST(RealtimeSnapshot, MemoryFiguresFromTheByteCounts) {
    // expected_tail is the part of the snapshot that follows the CPU figure, closing brace
    // included.
    struct Case {
        std::string meminfo;
        std::string expected_tail;
    };
    // The counts are in units of 1024 bytes. In the first case 16777216 / 1024 gives 16384 MiB in
    // total, and 16777216 - 4194304 = 12582912 gives 12288 MiB used, which is 75 %. In the second,
    // 1537 - 1025 = 512 is less than one MiB and shows as 0, yet 512 / 1537 still yields 33.3 %.
    // The empty file leaves a total of zero, which must give a share of 0.0 and not a division by
    // zero.
    const Case cases[] = {
        {"MemTotal:       16777216 kB\nMemAvailable:    4194304 kB\n",
         R"("memory_total_mb":16384,"memory_used_mb":12288,"memory_used_pct":75.0})"},
        // Not a whole number of MiB: the totals round down, the share uses the bytes.
        {"MemTotal:       1537 kB\nMemAvailable:    1025 kB\n",
         R"("memory_total_mb":1,"memory_used_mb":0,"memory_used_pct":33.31164606376058})"},
        // Available above total (a racing reading) saturates at 0.
        {"MemTotal:       1024 kB\nMemAvailable:    2048 kB\n",
         R"("memory_total_mb":1,"memory_used_mb":0,"memory_used_pct":0.0})"},
        {"", R"("memory_total_mb":0,"memory_used_mb":0,"memory_used_pct":0.0})"},
    };
    for (const auto& c : cases) {
        // The snapshot takes its root directory as a parameter, so each case reads its own small
        // proc tree and not the figures of the machine running the test.
        test_support::TempDir tree;
        // The stat counters never change during the snapshot, so the expected CPU figure is 0.0. A
        // share taken from the totals since boot would be 200 busy out of 1000, or 20 %.
        test_support::write_tree(
            tree.path(), {{"proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n"}, {"proc/meminfo", c.meminfo}});
        std::string text = json::dump(take_realtime_snapshot(tree.path(), std::chrono::milliseconds(1)));
        EXPECT_EQ(text, R"({"cpu_usage_pct":0.0,)" + c.expected_tail);
    }
}

TEST(RunSpeedTest, SummaryRoundsTiesToTheEvenDigit) {
    // The double nearest 93.45 lies slightly above it, so this is no real tie and goes up to 93.5.
    // Latency is printed without decimals, jitter with one.
    EXPECT_EQ(speed_summary(93.45, 41.2, 0, 0), "下行 93.5 Mbps，上行 41.2 Mbps，延迟 0 ms，抖动 0.0 ms");
    // 0.25 is exact in binary and so a true tie: it goes to the even digit, 0.2, where rounding
    // half up would give 0.3. The double nearest 0.05 is slightly more than 0.05 and becomes 0.1.
    EXPECT_EQ(speed_summary(0.25, 0.05, 0, 0), "下行 0.2 Mbps，上行 0.1 Mbps，延迟 0 ms，抖动 0.0 ms");
}

TEST(ChatHistory, TheWindowNeverOpensWithAnAnswerOrKeepsAnUnansweredCall) {
    // Builds one stored message. The extra text must begin with its own comma, as it is pasted in
    // after the role.
    auto msg = [](std::string role, std::string extra = "") {
        return *json::parse(R"({"role":")" + role + "\"" + extra + "}");
    };
    auto calls = [](std::vector<std::string> ids) {
        std::string text = "[";
        for (std::size_t i = 0; i < ids.size(); ++i)
            text += std::string(i ? "," : "") + R"({"id":")" + ids[i] +
                    R"(","type":"function","function":{"name":"t","arguments":"{}"}})";
        text += "]";
        // toolCallsJson holds JSON inside a string, not a nested array, so the array text is
        // wrapped as a JSON string and dumped again to escape its quotes.
        return R"(,"toolCallsJson":)" + json::dump(json::Json(text));
    };
    auto answer = [](std::string id) { return R"(,"toolCallId":")" + id + "\""; };
    std::vector<json::Json> stored = {
        msg("user"), msg("assistant", calls({"a"})),      msg("tool", answer("a")),  // cut off below
        msg("user"), msg("assistant", calls({"b", "c"})), msg("tool", answer("b")),  // c never stored
        msg("user"), msg("assistant", calls({"d"})),      msg("tool", answer("d")), msg("assistant"),
        msg("user")};
    // Reduces a window to the first letter of each role, so u, a and t stand for user, assistant
    // and tool.
    auto roles = [](const std::vector<json::Json>& window) {
        std::string text;
        for (const auto& m : window) text += m["role"].get<std::string>()[0];
        return text;
    };
    // Nine of the eleven messages remain. The call for b and c goes because c has no answer, and
    // the answer of b goes with it, since it would otherwise follow no call.
    EXPECT_EQ(roles(select_chat_history(stored, 100)), "uatuuatau");
    // The limit counts stored messages before any are dropped: the last ten lose the b and c pair
    // and come to eight, and no older message is fetched to fill the gap.
    EXPECT_EQ(roles(select_chat_history(stored, 10)), "atuuatau");
    EXPECT_EQ(roles(select_chat_history(stored, 9)), "uuatau");  // would open at the answer of "a"
    EXPECT_EQ(roles(select_chat_history(stored, 1)), "u");
    EXPECT_EQ(roles(select_chat_history(stored, 0)), "");
}

TEST(MeasurementTools, ArgumentsTheModelMustGiveAreAskedForBeforeAnythingRuns) {
    ToolRegistry registry = build_tool_registry();
    struct Case {
        std::string tool, args, error;
    };
    // Shared by the cases where sites is absent, is not a list, or has an entry without a text
    // url; all of these are answered as if nothing had been given.
    const std::string no_sites = "缺少 sites 参数，请先询问用户要测哪些网站";
    const Case cases[] = {
        {"run_route_trace", R"({"max_hops":10})", "缺少 target 参数，请先询问用户要追踪哪个地址"},
        {"run_route_trace", R"({"target":8})", "缺少 target 参数，请先询问用户要追踪哪个地址"},
        {"run_latency_test", "{}", no_sites},
        {"run_latency_test", R"({"sites":"百度"})", no_sites},
        {"run_latency_test", R"({"sites":[{"name":"百度"}]})", no_sites},
        {"run_latency_test", R"({"sites":[{"name":"百度","url":1}]})", no_sites},
        {"run_latency_test", R"({"sites":[]})", "sites 不能为空，请先询问用户要测哪些网站"},
        {"run_latency_test", R"({"sites":[{"name":"f","url":"file:///etc/passwd"}]})",
         "只支持 http:// 或 https:// 开头的测试地址"},
        {"run_speed_test", R"({"download_url":"ftp://192.0.2.1/x"})",
         "只支持 http:// 或 https:// 开头的测试地址"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(registry, c.tool, c.args), fail(c.error)) << c.tool << " " << c.args;
}

}  // namespace
}  // namespace pathlyra::ai::tools
