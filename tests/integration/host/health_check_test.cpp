// The health check against sites on loopback: HEAD requests all at once, any status counts as an answer,
// and the default site stands in for an empty list.
#include "host/health_check.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/json/json.hpp"
#include "host/install.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"

namespace {

using namespace pathlyra;
using namespace std::chrono_literals;

class HealthCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        auto handler = [this](int status, std::chrono::milliseconds delay) {
            return [this, status, delay](const httplib::Request& request, httplib::Response& response) {
                std::this_thread::sleep_for(delay);
                std::lock_guard lock(mutex_);
                methods_.push_back(request.method + " " + request.path);
                response.status = status;
            };
        };
        sites_.server.Get("/fast", handler(200, 0ms));
        sites_.server.Get("/missing", handler(404, 0ms));
        // A slow site answers only once both slow requests are in: probed one after the other, the first
        // would wait out its request limit.
        sites_.server.Get("/slow", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::unique_lock lock(mutex_);
                ++slow_asked_;
                slow_changed_.notify_all();
                slow_changed_.wait_for(lock, 60s, [&] { return slow_asked_ >= 2; });
            }
            std::this_thread::sleep_for(600ms);
            std::lock_guard lock(mutex_);
            methods_.push_back(request.method + " " + request.path);
            response.status = 500;
        });
        sites_.start();
    }
    std::string site(const std::string& path) { return "127.0.0.1:" + std::to_string(sites_.port) + path; }

    test_support::LoopbackServer<> sites_;
    std::mutex mutex_;
    std::condition_variable slow_changed_;
    int slow_asked_ = 0;
    std::vector<std::string> methods_;
};

TEST_F(HealthCheck, SitesAreProbedTogetherAndAnyAnswerCounts) {
    host::HealthCheckOptions options;
    options.request_limit = 30s;
    auto start = std::chrono::steady_clock::now();
    auto checked = host::run_health_check(
        {site("/fast"), "http://" + site("/missing"), site("/slow"), site("/slow"), "127.0.0.1:1/closed"},
        options);
    ASSERT_TRUE(checked) << checked.error();
    const auto& result = *checked;
    // The slow sites answered side by side, not one after the other.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(methods_.size(), 4u);
    EXPECT_TRUE(std::ranges::all_of(methods_, [](const std::string& m) { return m.starts_with("HEAD "); }));
    ASSERT_TRUE(result.latencyMs);
    EXPECT_GE(*result.latencyMs, 300u);  // two of the four answers took 600 ms
    EXPECT_EQ(result.latencyDetail, std::to_string(*result.latencyMs) + " ms（4/5 站点）");
    EXPECT_EQ(result.totalScore, result.networkScore + result.qualityScore + result.resourceScore);
    EXPECT_TRUE(result.resourceDetail.starts_with("CPU ")) << result.resourceDetail;
    EXPECT_NE(result.resourceDetail.find("%，内存 "), std::string::npos);
}

TEST_F(HealthCheck, NoSiteAnsweringIsUnreachable) {
    host::HealthCheckOptions options;
    options.request_limit = 1s;
    auto result = host::run_health_check({"127.0.0.1:1", "bad host name"}, options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->qualityScore, 0u);
    EXPECT_EQ(result->latencyMs, std::nullopt);
    EXPECT_EQ(result->latencyDetail, "网络不可达");
}

TEST_F(HealthCheck, TheCommandProbesTheDefaultSiteForAnEmptyList) {
    json::Json settings = {{"healthCheckSite", site("/fast")}};
    test_support::CommandHarness harness;
    host::install(harness.registry, {&settings});
    auto answer = harness.call("run_health_check", R"({"sites":[]})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->text.starts_with(R"({"totalScore":)")) << answer->text;
    auto result = *json::parse(answer->text);
    EXPECT_EQ(result["qualityScore"], 60);
    EXPECT_EQ(result["latencyDetail"], std::to_string(result["latencyMs"].get<int>()) + " ms");
    EXPECT_EQ(methods_, std::vector<std::string>{"HEAD /fast"});
}

// With nothing to measure the check fails and names the setting, rather than score the line unreachable.
TEST_F(HealthCheck, WithoutAnySiteTheCommandFailsNamingTheSetting) {
    for (json::Json settings : {json::Json::object(), json::Json{{"healthCheckSite", "   "}}}) {
        test_support::CommandHarness harness;
        host::install(harness.registry, {&settings});
        auto answer = harness.call("run_health_check", R"({"sites":[]})");
        ASSERT_FALSE(answer) << answer->text;
        EXPECT_EQ(answer.error(),
                  "没有可检测的站点：请在时延检测设置中启用站点，或在 pathlyra.json 中设置 healthCheckSite");
    }
    EXPECT_TRUE(methods_.empty());
}

}  // namespace
