// Skill parameters as the model writes them: defaults for what is missing or of another type, and every
// count, time and window held within bounds whatever its size.
#include <gtest/gtest.h>

#include "ai/diagnosis/skills/skills.hpp"
#include "command/registry.hpp"
#include "core/json/json.hpp"
#include "route/install.hpp"

namespace pathlyra::ai::diagnosis {
namespace {

// Text that does not parse is reported as a failure, yet a null value is returned so the caller
// can go on without dereferencing an empty result.
json::Json params(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::Json();
}

// Fits an unsigned 64-bit number but not a signed one. The unsigned counts are therefore held at
// their upper bounds, while window_secs, which is signed, treats it as unusable and takes its
// default of 60. 2^63 - 1 still fits and is held at 3600.
constexpr const char* kHuge = "18446744073709551615";  // 2^64 - 1

// Three outcomes are told apart: a usable integer is kept, one out of range is moved to the
// nearest bound, and anything else gives the default. Zero shows the lower bounds: 1 for
// request_count, timeout_secs, max_hops and window_secs, 100 for timeout_ms, and 0 for the four
// resource fields. A negative number is unusable for an unsigned field, so max_hops -1 gives 30,
// whereas the signed window_secs turns -5 into 1. Fractions are not rounded: 2.5 seconds gives 5,
// and 1e2 counts as a fraction too, so max_hops stays 30.
TEST(SkillParams, CountsAndTimesAreHeldWithinBounds) {
    // One row feeds all four readers, so each must ignore the keys that belong to the others.
    struct Case {
        std::string params;
        std::uint64_t request_count, timeout_secs;                       // latency_test
        std::uint64_t max_hops, timeout_ms;                              // route_trace_fast
        std::uint64_t sample_count, interval_secs, cpu_top, memory_top;  // resource_monitor
        std::int64_t window_secs;                                        // live_capture
    } cases[] = {
        {"{}", 30, 5, 30, 3000, 15, 5, 10, 10, 60},
        {"null", 30, 5, 30, 3000, 15, 5, 10, 10, 60},
        {"[1,2]", 30, 5, 30, 3000, 15, 5, 10, 10, 60},
        {R"({"request_count":0,"timeout_secs":0,"max_hops":0,"timeout_ms":0,"sample_count":0,"interval_secs":0,)"
         R"("cpu_top_count":0,"memory_top_count":0,"window_secs":0})",
         1, 1, 1, 100, 0, 0, 0, 0, 1},
        {R"({"request_count":7,"timeout_secs":3,"max_hops":12,"timeout_ms":500,"sample_count":4,"interval_secs":2,)"
         R"("cpu_top_count":3,"memory_top_count":4,"window_secs":90})",
         7, 3, 12, 500, 4, 2, 3, 4, 90},
        {std::string(R"({"request_count":)") + kHuge + R"(,"timeout_secs":)" + kHuge + R"(,"max_hops":)" +
             kHuge + R"(,"timeout_ms":)" + kHuge + R"(,"sample_count":)" + kHuge + R"(,"interval_secs":)" +
             kHuge + R"(,"cpu_top_count":)" + kHuge + R"(,"memory_top_count":)" + kHuge +
             R"(,"window_secs":)" + kHuge + "}",
         100, 10, 255, 10000, 60, 30, 50, 50, 60},
        // 2^32 + 5 is no small count once cut to 32 bits: it is held at the bound.
        {R"({"request_count":4294967301,"max_hops":4294967297,"window_secs":9223372036854775807})", 100, 5,
         255, 3000, 15, 5, 10, 10, 3600},
        {R"({"request_count":-1,"timeout_secs":-5,"max_hops":-1,"timeout_ms":-1,"sample_count":-1,"interval_secs":-1,)"
         R"("cpu_top_count":-1,"memory_top_count":-1,"window_secs":-5})",
         30, 5, 30, 3000, 15, 5, 10, 10, 1},
        {R"({"request_count":30.0,"timeout_secs":2.5,"max_hops":"9","timeout_ms":true,"sample_count":5.5,)"
         R"("interval_secs":"5","cpu_top_count":null,"memory_top_count":[1],"window_secs":30.5})",
         30, 5, 30, 3000, 15, 5, 10, 10, 60},
        {R"({"window_secs":"30","max_hops":1e2})", 30, 5, 30, 3000, 15, 5, 10, 10, 60},
    };
    for (const auto& c : cases) {
        // A document that is null or a list is handed on as it is; the readers answer it with
        // their defaults instead of failing.
        json::Json p = params(c.params);
        auto latency = read_latency_skill_params(p);
        EXPECT_EQ(latency.request_count, c.request_count) << c.params;
        EXPECT_EQ(latency.timeout_secs, c.timeout_secs) << c.params;
        auto trace = read_fast_trace_skill_params(p);
        EXPECT_EQ(trace.max_hops, c.max_hops) << c.params;
        EXPECT_EQ(trace.timeout_ms, c.timeout_ms) << c.params;
        auto resource = read_resource_skill_params(p);
        EXPECT_EQ(resource.sample_count, c.sample_count) << c.params;
        EXPECT_EQ(resource.interval_secs, c.interval_secs) << c.params;
        EXPECT_EQ(resource.cpu_top_count, c.cpu_top) << c.params;
        EXPECT_EQ(resource.memory_top_count, c.memory_top) << c.params;
        EXPECT_EQ(read_live_capture_skill_params(p).window_secs, c.window_secs) << c.params;
    }
}

// The fast trace and the speed test keep the text exactly as written, blanks included. The precise
// trace and the optical check trim it and treat what is then empty as missing. A number is not
// turned into text, so port 8080 without quotes counts as not given.
TEST(SkillParams, TextsAreTakenAsTheSkillsUseThem) {
    struct Case {
        std::string params;
        // An empty optional means that the skill falls back to its own default. Both target
        // columns come from the same "target" key, read by two readers with different rules.
        std::optional<std::string> fast_target, precise_target, public_ip, port, download;
    } cases[] = {
        {"{}", {}, {}, {}, {}, {}},
        {R"({"target":" a.example ","public_ip":" 203.0.113.5\t","port":" 80 ","download_url":" x "})",
         " a.example ", "a.example", "203.0.113.5", "80", " x "},
        // The fast trace passes an empty target on (its trace refuses it); the others take their defaults.
        {R"({"target":"","public_ip":"   ","port":"","download_url":""})", "", {}, {}, {}, ""},
        {R"({"target":8,"public_ip":203,"port":8080,"download_url":null})", {}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        json::Json p = params(c.params);
        EXPECT_EQ(read_fast_trace_skill_params(p).target, c.fast_target) << c.params;
        EXPECT_EQ(read_precise_trace_skill_params(p).target, c.precise_target) << c.params;
        EXPECT_EQ(read_optical_skill_params(p).public_ip, c.public_ip) << c.params;
        EXPECT_EQ(read_optical_skill_params(p).port, c.port) << c.params;
        EXPECT_EQ(read_speed_skill_params(p).download_url, c.download) << c.params;
    }
}

// A site is either an object with name and url or a list of exactly those two texts, and both
// forms may be mixed in one list. A single bad entry, such as a missing or null url or a third
// item, discards the whole list, so a partly readable list does not lead to a run over some of its
// sites.
TEST(SkillParams, ASiteListIsTakenWholeOrNotAtAll) {
    struct Case {
        std::string sites;
        std::size_t taken;  // 0: the scene's defaults
    } cases[] = {
        {R"([{"name":"a","url":"h"},["b","h2"]])", 2},
        {R"([])", 0},
        {R"("a.example")", 0},
        {R"({"name":"a","url":"h"})", 0},
        {R"([{"name":"a","url":"h"},{"name":"b"}])", 0},
        {R"([{"name":"a","url":null}])", 0},
        {R"([["a","h","x"]])", 0},
    };
    for (const auto& c : cases) {
        auto read = read_latency_skill_params(params(R"({"sites":)" + c.sites + "}"));
        // A list that was refused and one that was read as empty both count as 0 here; the check
        // does not tell them apart.
        EXPECT_EQ(read.sites ? read.sites->size() : 0u, c.taken) << c.sites;
    }
    // A longer list is cut, never pinged whole.
    std::string many = "[";
    // The comma goes before every entry but the first, which keeps the text valid JSON. All 500
    // entries are well formed, so a shorter result comes from the cap and not from a refusal.
    for (int i = 0; i < 500; ++i) many += std::string(i ? "," : "") + R"({"name":"s","url":"h"})";
    auto read = read_latency_skill_params(params(R"({"sites":)" + many + "]}"));
    ASSERT_TRUE(read.sites);
    EXPECT_EQ(read.sites->size(), kLatencySkillMaxSites);
}

TEST(SkillRegistry, TheSevenSkillsAnswerTheirTextsAndDefaults) {
    // The first two hosts appear in the fast trace's text for the normal scene, and the separate
    // last argument in the precise trace's text.
    SkillRegistry registry = build_skill_registry(
        {"223.5.5.5", "www.search.example", "huya.example", "bili.example"}, "live.example");
    ASSERT_EQ(registry.size(), 7u);
    // The defaults repeat the numbers that the read_ functions fall back to for "{}", for example
    // 30 requests, 5 seconds and a window of 60. They are written down in both tests, so a changed
    // default has to be changed in both.
    struct Case {
        const char* name;
        std::uint32_t seconds;
        const char* defaults;
    } cases[] = {
        {"speed_test", 35, "{}"},
        {"latency_test", 40, R"({"request_count":30,"timeout_secs":5})"},
        {"resource_monitor", 80,
         R"({"cpu_top_count":10,"interval_secs":5,"memory_top_count":10,"sample_count":15})"},
        {"route_trace_fast", 45, R"({"max_hops":30,"timeout_ms":3000})"},
        {"route_trace_precise", 90, "{}"},
        {"optical_check", 8, "{}"},
        {"live_capture", 2, R"({"window_secs":60})"},
    };
    for (const auto& c : cases) {
        const Skill* skill = find_by_name(registry, c.name);
        ASSERT_TRUE(skill) << c.name;
        EXPECT_EQ(skill->estimated_seconds(), c.seconds) << c.name;
        EXPECT_EQ(skill->default_params(), params(c.defaults)) << c.name;
    }
    // The route skills name the deployment's default targets.
    EXPECT_NE(find_by_name(registry, "route_trace_fast")
                  ->description()
                  .find("普通场景默认追踪 223.5.5.5 和 www.search.example;"),
              std::string::npos);
    EXPECT_NE(find_by_name(registry, "route_trace_precise")
                  ->description()
                  .find("(单个目标 IP/域名,默认 live.example)。"),
              std::string::npos);
    // The whole text is compared, not a part of it. A description goes into the catalogue built
    // for the planner, so any rewording shows up here.
    EXPECT_EQ(
        find_by_name(registry, "speed_test")->description(),
        "网络速度测试(单次测试上行/下行带宽)。注意:速度测试是瞬时值,容易被 CDN 缓存/突发流量影响。可选参数:"
        "download_url、upload_url(覆盖 Settings 中配置的默认地址)");
}

TEST(SkillRegistry, TheRouteSkillsNameTheDeploymentsTargets) {
    // The blanks around the DNS address must be gone from the description, where it stands
    // directly before 和.
    json::Json deployment = {
        {"routeTraceTargetHosts", {{"DNS", " 223.5.5.5 "}, {"百度", "www.search.example"}}},
        {"routeProbeDefaultTarget", "live.example"}};
    command::StateRegistry states;
    command::Registry registry(states);
    command::Setup setup;
    setup.deployment = &deployment;
    // The deployment reaches the skills only through what install leaves in states, so this has to
    // run before build_skill_registry.
    route::install(registry, setup);
    SkillRegistry skills = build_skill_registry(states);
    EXPECT_NE(find_by_name(skills, "route_trace_fast")
                  ->description()
                  .find("默认追踪 223.5.5.5 和 www.search.example;"),
              std::string::npos);
    EXPECT_NE(find_by_name(skills, "route_trace_precise")->description().find("默认 live.example)"),
              std::string::npos);
}

TEST(SkillRegistry, ADeploymentWithoutDefaultTargetsIsDescribedInSentences) {
    struct Case {
        json::Json deployment;
        std::string fast, precise;
    };
    // Covers no targets at all, one normal target together with a live one, and a blank DNS entry
    // that counts as absent. For the live scene the text shows a readable label, B 站直播 CDN, and
    // not the host from the deployment. The last row also shows that the precise trace has its own
    // default, independent of the host list.
    const std::vector<Case> cases{
        {json::Json::object(), "不指定 target 时,普通场景没有默认目标;直播场景没有默认目标。",
         "target(单个目标 IP/域名,没有默认目标,必须给出)"},
        {{{"routeTraceTargetHosts", {{"百度", "www.search.example"}, {"B站直播CDN", "b.example"}}}},
         "普通场景默认追踪 www.search.example;直播场景默认追踪B 站直播 CDN。",
         "没有默认目标,必须给出"},
        {{{"routeTraceTargetHosts", {{"DNS", " "}}}, {"routeProbeDefaultTarget", "live.example"}},
         "普通场景没有默认目标;",
         "target(单个目标 IP/域名,默认 live.example)"},
    };
    for (const auto& c : cases) {
        // New states for each case keep the targets of an earlier deployment from reaching the
        // next one.
        command::StateRegistry states;
        command::Registry registry(states);
        command::Setup setup;
        setup.deployment = &c.deployment;
        route::install(registry, setup);
        SkillRegistry skills = build_skill_registry(states);
        std::string fast = find_by_name(skills, "route_trace_fast")->description();
        std::string precise = find_by_name(skills, "route_trace_precise")->description();
        EXPECT_NE(fast.find(c.fast), std::string::npos) << fast;
        EXPECT_NE(precise.find(c.precise), std::string::npos) << precise;
        // These fragments are what a template leaves behind when a missing target is pasted in as
        // an empty text: double blanks, a joining 和 with nothing after it, or empty brackets.
        for (const std::string& text : {fast, precise})
            for (const char* broken : {"  ", " 和 ;", "()", "默认 )", "默认追踪 ;", "默认追踪;"})
                EXPECT_EQ(text.find(broken), std::string::npos) << broken << " in " << text;
    }
}

}  // namespace
}  // namespace pathlyra::ai::diagnosis
