// The route skills across namespaces with the real trace tool and capture helper, and the optical check
// against a TLS service of the test's own on the service's port in a private namespace.
#include <gtest/gtest.h>

#include <future>

#include "core/records/route_probe_settings.hpp"
#include "integration/skills/skill_bench.hpp"
#include "platform/process_identity.hpp"
#include "route/route_probe.hpp"
#include "store/settings.hpp"
#include "support/http_server.hpp"
#include "support/netns.hpp"
#include "support/test_ca.hpp"

namespace pathlyra::test_support {
namespace {

using namespace std::chrono_literals;

class RouteSkills : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::running_as_root()) GTEST_SKIP() << "namespaces and capture need root";
        std::string why_not;
        chain = NetnsChain::create(2, why_not);
        if (!chain) GTEST_SKIP() << why_not;
    }
    // A bench made inside the chain's client, so that the trace tool and the probe run from there.
    void in_client(const json::Json& deployment, const std::function<void(SkillBench&)>& work) {
        chain->run_client([&] {
            SkillBench bench(deployment);
            // Two flows, six hops at most, a short wait per hop: the probe ends within seconds.
            ASSERT_TRUE(store::set_route_probe_settings(
                *bench.store, {.srcPortCount = 2, .maxHops = 6, .probesPerHop = 1, .fastTimeoutMs = 100}));
            work(bench);
        });
    }
    std::unique_ptr<NetnsChain> chain;
};

TEST_F(RouteSkills, FastTraceOfOneTargetAndOfTheScenesDefaults) {
    const std::string server = chain->server_address();
    in_client(json::Json{{"routeTraceTargetHosts", {{"DNS", server}, {"百度", "-x"}}}},
              [&](SkillBench& bench) {
                  auto one = bench.run("route_trace_fast",
                                       R"({"target":")" + server + R"(","max_hops":0,"timeout_ms":-1})");
                  ASSERT_TRUE(one) << one.error();
                  ASSERT_EQ((*one)["data"].size(), 1u);
                  const auto& entry = (*one)["data"][0];
                  EXPECT_EQ(entry["target_name"], server);
                  EXPECT_EQ(entry["target"], server);
                  // A hop limit of 0 is one hop: the first router answers, and the trace ends there.
                  EXPECT_EQ(entry["total_hops"], 1);
                  EXPECT_EQ(entry["hops"][0]["address"], chain->router_address(1));
                  EXPECT_EQ(entry["hops"][0]["status"], "ok");
                  EXPECT_EQ((*one)["preview"], server + " 1跳");

                  // Without a target (a number is none) the normal scene's two defaults, one after the other;
                  // the second cannot be traced and says why, and the skill still succeeds.
                  auto defaults = bench.run("route_trace_fast", R"({"target":8})");
                  ASSERT_TRUE(defaults) << defaults.error();
                  const auto& entries = (*defaults)["data"];
                  ASSERT_EQ(entries.size(), 2u);
                  EXPECT_EQ(entries[0]["target_name"], "DNS (" + server + ")");
                  EXPECT_EQ(entries[0]["total_hops"], 3);
                  EXPECT_EQ(entries[0]["hops"][2]["address"], server);
                  EXPECT_EQ(entries[1]["target_name"], "百度");
                  EXPECT_EQ(entries[1]["error"], "目标地址无效：不能以“-”或“/”开头");
                  EXPECT_FALSE(entries[1].contains("hops"));
                  EXPECT_EQ((*defaults)["preview"], "DNS (" + server + ") 3跳 · 百度 失败");

                  // An empty target is traced as given, and fails as the trace page's does.
                  auto empty = bench.run("route_trace_fast", R"({"target":""})");
                  ASSERT_TRUE(empty) << empty.error();
                  EXPECT_EQ((*empty)["data"][0]["error"], "目标地址不能为空");
                  EXPECT_EQ((*empty)["preview"], " 失败");
                  // The live scene's defaults have no hosts in this deployment.
                  EXPECT_EQ(bench.run("route_trace_fast", "{}", "live"),
                            fail(std::string(ai::diagnosis::kNoDefaultTraceTargetsText)));
                  EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM collection_runs WHERE module = "
                                       "'route_trace_fast' AND status = 'completed'"),
                            (std::vector<std::vector<std::string>>{{"2"}}));
              });
}

TEST_F(RouteSkills, PreciseTraceAwaitsItsProbeAndReadsItsRowBack) {
    const std::string server = chain->server_address();
    in_client(json::Json::object(), [&](SkillBench& bench) {
        auto result = bench.run("route_trace_precise", R"({"target":"  )" + server + R"(\t"})");
        ASSERT_TRUE(result) << result.error();
        const auto& data = (*result)["data"];
        EXPECT_EQ(data["target"], server);
        EXPECT_EQ(data["dest_ip"], server);
        EXPECT_EQ(data["paths_count"], 2);
        EXPECT_EQ(data["unique_paths"], 1);
        EXPECT_EQ(data["reached"], true);
        ASSERT_TRUE(data["paths"].is_array());
        EXPECT_EQ(data["paths"].size(), 2u);
        EXPECT_TRUE(data["anomalies"].is_null());
        ASSERT_TRUE(data["avg_quality_score"].is_number());
        char score[32];
        std::snprintf(score, sizeof score, "%.2f", data["avg_quality_score"].get<double>());
        EXPECT_EQ((*result)["preview"], server + " · 2 条路径(1独立) · Q 分 " + score);
        EXPECT_EQ(bench.rows("SELECT r.module, r.status FROM collection_runs r JOIN route_probe_results p ON "
                             "p.run_id = r.id"),
                  (std::vector<std::vector<std::string>>{{"route_probe", "completed"}}));
    });
}

TEST_F(RouteSkills, APreciseTraceWhoseProbeFailsOrStopsEndsAtOnce) {
    in_client(json::Json::object(), [&](SkillBench& bench) {
        const auto started = std::chrono::steady_clock::now();
        // An IPv6 literal has no IPv4 address to probe: the probe's own text, long before the 90 s deadline.
        EXPECT_EQ(bench.run("route_trace_precise", R"({"target":"::1"})"),
                  fail(std::string("未找到 ::1 的 IPv4 地址")));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);
        // Neither a target nor a deployment default: the probe's text naming the setting.
        EXPECT_EQ(bench.run("route_trace_precise", R"({"target":"  "})"),
                  fail(std::string(route::kNoProbeTargetText) + "routeProbeDefaultTarget"));

        // The trace page's stop ends the skill's probe, and with it the skill.
        ASSERT_TRUE(store::set_route_probe_settings(
            *bench.store, {.srcPortCount = 1, .maxHops = 30, .probesPerHop = 10, .fastTimeoutMs = 10000}));
        const std::size_t seen = bench.events("route_probe").size();
        auto running = std::async(std::launch::async, [&] {
            return bench.run("route_trace_precise", R"({"target":"10.81.3.99"})");
        });
        ASSERT_TRUE(bench.wait_event("route_probe", seen));
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_TRUE(bench.harness.call("stop_route_probe"));
        ASSERT_EQ(running.wait_for(45s), std::future_status::ready);
        // Long before the probe's own end (ten probes of 10 s per hop) or the skill's 90 s deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 45s);
        EXPECT_EQ(running.get(), fail(std::string(ai::diagnosis::kPreciseTraceStoppedText)));
        EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM route_probe_results")[0][0], "0");
    });
}

// ---- optical_check ----

class OpticalSkill : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ca_.emplace(ca_dir_, error);
        ASSERT_EQ(error, "");
    }
    // Serves `replies` in order on the service's port, with a public-address echo beside it answering
    // `echo`, and runs the skill with `params`; false when namespaces cannot be made here.
    bool run(std::vector<std::pair<int, std::string>> replies, std::string echo, const std::string& params,
             const std::function<void(Result<json::Json>, SkillBench&)>& check) {
        std::string why_not;
        bool ran = run_in_private_netns(
            [&] {
                LoopbackServer<httplib::SSLServer> service(ca_->certificate().c_str(), ca_->key().c_str());
                service.server.Post("/business/qualityResult/getDovuQualityResultByAccNbr",
                                    [&](const httplib::Request& request, httplib::Response& response) {
                                        std::lock_guard lock(mutex_);
                                        bodies_.push_back(request.body);
                                        auto reply = replies[std::min(bodies_.size(), replies.size()) - 1];
                                        response.status = reply.first;
                                        response.set_content(reply.second, "application/json");
                                    });
                service.start("127.0.0.1", 8899);
                ASSERT_EQ(service.port, 8899);
                LoopbackServer<> echo_server;
                echo_server.server.Get("/ip", [&](const httplib::Request&, httplib::Response& response) {
                    response.set_content(echo, "text/plain");
                });
                echo_server.start();
                SkillBench bench(json::Json{{"opticalServer", "127.0.0.1"},
                                            {"opticalAuthorization", "secretword"},
                                            {"opticalTrustAnchor", ca_->ca()},
                                            {"publicIpServices", {echo_server.url("/ip")}}});
                check(bench.run("optical_check", params), bench);
            },
            why_not);
        if (!ran) skipped_ = why_not;
        return ran;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

    TempDir ca_dir_;
    std::optional<TestCa> ca_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::string skipped_;
};

#define SKIP_WITHOUT_NAMESPACES(ran) \
    if (!(ran)) GTEST_SKIP() << skipped_

TEST_F(OpticalSkill, LooksTheAddressUpAndShowsThePowersFoundInside) {
    const std::string body =
        R"({"code":200,"msg":"ok","data":{"rxpower":-20.1,"line":{"rxPower":-19.84,"txPower":2.16}}})";
    SKIP_WITHOUT_NAMESPACES(
        run({{200, body}}, " 203.0.113.7\n", R"({"public_ip":"   ","port":8080})",
            [&](Result<json::Json> result, SkillBench& bench) {
                ASSERT_TRUE(result) << result.error();
                EXPECT_EQ((*result)["data"], json::parse(body)->at("data"));
                EXPECT_EQ((*result)["preview"], "203.0.113.7 · 收 -19.8dBm 发 2.2dBm");
                EXPECT_EQ(bench.rows("SELECT public_ip, COALESCE(port, 'NULL'), status, "
                                     "optical_power_rx FROM optical_results"),
                          (std::vector<std::vector<std::string>>{{"203.0.113.7", "NULL", "ok", "-20.1"}}));
            }));
    // A port given as a number is none.
    EXPECT_EQ(bodies(), std::vector<std::string>{R"({"publicIp":"203.0.113.7","port":""})"});
}

TEST_F(OpticalSkill, AFailedAnswerKeepsTheServicesMessageInItsRow) {
    SKIP_WITHOUT_NAMESPACES(
        run({{200, R"({"code":500})"}}, "", R"({"public_ip":" 203.0.113.5 ","port":" 7 "})",
            [&](Result<json::Json> result, SkillBench& bench) {
                EXPECT_EQ(result, fail(std::string("光口质态接口返回失败：接口返回失败")));
                EXPECT_EQ(
                    bench.rows("SELECT public_ip, port, status, error_message FROM "
                               "optical_results"),
                    (std::vector<std::vector<std::string>>{{"203.0.113.5", "7", "failed", "接口返回失败"}}));
            }));
    EXPECT_EQ(bodies(), std::vector<std::string>{R"({"publicIp":"203.0.113.5","port":"7"})"});
}

TEST_F(OpticalSkill, ARefusedStatusIsNamedByItsNumberAlone) {
    SKIP_WITHOUT_NAMESPACES(run({{502, "gateway down"}}, "", R"({"public_ip":"203.0.113.5"})",
                                [&](Result<json::Json> result, SkillBench& bench) {
                                    // The optical page names the reason as well ("HTTP 502 Bad Gateway"); the
                                    // skill does not.
                                    const std::string text = "光口质态接口返回 HTTP 502：gateway down";
                                    EXPECT_EQ(result, fail(text));
                                    EXPECT_EQ(bench.rows("SELECT status, error_message FROM optical_results"),
                                              (std::vector<std::vector<std::string>>{{"failed", text}}));
                                }));
    EXPECT_EQ(bodies().size(), 2u);  // with and then without the authorisation
}

TEST_F(OpticalSkill, WithoutAPublicAddressNothingIsAskedOrStored) {
    // The echo answers a portal's page, not an address.
    SKIP_WITHOUT_NAMESPACES(
        run({{200, "{}"}}, "<html>login</html>", "{}", [&](Result<json::Json> result, SkillBench& bench) {
            EXPECT_EQ(result, fail(std::string("无法获取公网 IP,光网诊断需要公网 IP")));
            EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM optical_results")[0][0], "0");
        }));
    EXPECT_TRUE(bodies().empty());
}

}  // namespace
}  // namespace pathlyra::test_support
