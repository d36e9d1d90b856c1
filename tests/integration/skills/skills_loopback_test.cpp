// The speed, latency, resource and live-capture skills against real parts: a speed server and ping targets
// on loopback, the machine's own load, and live snapshots in a real history file.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "integration/skills/skill_bench.hpp"
#include "route/trace_target.hpp"
#include "speed/speed_run.hpp"
#include "store/history_db.hpp"
#include "support/speed_server.hpp"

namespace pathlyra::test_support {
namespace {

using namespace std::chrono_literals;

// ---- speed_test ----

class SpeedSkill : public ::testing::Test {
  protected:
    // The timing is changed in place on the environment found in the bench's states, so it has to
    // happen before a test's first run. Warm-up and measurement together come to 900 ms, which
    // keeps each speed test short.
    void SetUp() override {
        server.start();
        auto environment = bench.harness.states.find<speed::SpeedTestEnvironment>();
        environment->timing.warmup = 300ms;
        environment->timing.measurement = 600ms;
        environment->timing.tick = 20ms;
        environment->timing.worker_stagger = 20ms;
        environment->timing.request_limit = 5000ms;
        environment->timing.refusal_verdict = 200ms;
        environment->timing.tracker = {200, 1000, 400};
    }
    // The URLs are pasted into the JSON text without escaping, so they must contain no quotes or
    // backslashes.
    std::string params() const {
        return R"({"download_url":")" + server.download_url() + R"(","upload_url":")" + server.upload_url() +
               R"("})";
    }
    // Declared before the bench and so destroyed after it: the bench's destructor waits for
    // running tests, and the server still exists while it does.
    SpeedServer server;
    SkillBench bench;
};

TEST_F(SpeedSkill, MeasuresTheGivenServerAndStoresTheResultUnderTheScene) {
    auto result = bench.run("speed_test", params(), "live");
    ASSERT_TRUE(result) << result.error();
    const auto& data = (*result)["data"];
    EXPECT_GT(data["download_mbps"].get<double>(), 0);
    EXPECT_GT(data["upload_mbps"].get<double>(), 0);
    // Latency and jitter are exact zeros here, and the size check below allows no fifth key, so a
    // new field in the result has to be added to this test.
    EXPECT_EQ(data["latency_ms"], 0.0);
    EXPECT_EQ(data["jitter_ms"], 0.0);
    EXPECT_EQ(data.size(), 4u);
    // The preview is rebuilt from the unrounded figures in the data: 12.34 would have to show as
    // 12.3. Rounding the data before storing it could make the two differ.
    char expected[128];
    std::snprintf(expected, sizeof expected, "下行 %.1f Mbps, 上行 %.1f Mbps",
                  data["download_mbps"].get<double>(), data["upload_mbps"].get<double>());
    EXPECT_EQ((*result)["preview"], expected);
    // The inner join lists a run only when it has a result row, so the single expected row shows
    // that the result was stored, under the scene handed to the run.
    EXPECT_EQ(bench.rows("SELECT r.scene, r.trigger FROM collection_runs r JOIN speed_results s "
                         "ON s.run_id = r.id WHERE r.module = 'speed'"),
              (std::vector<std::vector<std::string>>{{"live", "module_poll"}}));
    EXPECT_FALSE(bench.events("speed_progress").empty());
}

TEST_F(SpeedSkill, AServerRefusingEveryRequestGivesThePagesText) {
    server.download_status = 503;
    EXPECT_EQ(bench.run("speed_test", params()),
              fail(std::string("下行测速失败，测速服务器未接受请求：HTTP 503（服务暂不可用）")));
}

TEST_F(SpeedSkill, ThePagesStopEndsTheSkillsTest) {
    // A URL given as a number is no URL: the page's default server, which this deployment does not name.
    EXPECT_EQ(bench.run("speed_test", R"({"download_url":8080})"),
              fail(std::string(speed::kSpeedTestServerNotSet)));

    // With the download body stalled, the test is still busy when the stop arrives and cannot win
    // the race by finishing first.
    server.stall_download_body = true;
    // The run blocks until its test ends, so it needs its own thread. A future from std::async
    // waits in its destructor, so even a failed assertion below does not leave the thread using a
    // destroyed bench.
    auto running = std::async(std::launch::async, [&] { return bench.run("speed_test", params()); });
    // A progress event shows that the test is under way; a stop sent earlier might find nothing to
    // stop.
    ASSERT_TRUE(bench.wait_event("speed_progress"));
    ASSERT_TRUE(bench.harness.call("stop_speed_test"));
    EXPECT_EQ(running.get(), fail(std::string("speed test cancelled")));
    server.stop();
}

// ---- latency_test ----

TEST(LatencySkill, PingsTheGivenSitesAndNamesThemInThePreview) {
    SkillBench bench;
    auto result = bench.run(
        "latency_test", R"({"sites":[{"name":"本机","url":"127.0.0.1"},["回环","http://127.0.0.1:8080/x"]],)"
                        R"("request_count":0,"timeout_secs":"5"})");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["preview"], "2 个站点完成(本机、回环)");
    EXPECT_EQ((*result)["tested_sites"], json::Json::array({"本机", "回环"}));
    const auto& data = (*result)["data"];
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1]["name"], "回环");
    EXPECT_EQ(data[1]["url"], "127.0.0.1");
    EXPECT_EQ(data[0]["packet_loss_pct"], 0.0);
    // Only the key has to be there; its value is left open.
    EXPECT_TRUE(data[0].contains("dns_ms"));
    // A request count of 0 is one request per site.
    EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM latency_samples")[0][0], "2");
}

TEST(LatencySkill, WithoutUsableSitesTheScenesDefaultsAreTested) {
    SkillBench bench(json::Json{{"latencySiteHosts",
                                 {{"虎牙直播", "127.0.0.1"},
                                  {"斗鱼直播", "127.0.0.1"},
                                  {"B站直播", "127.0.0.1"},
                                  {"抖音直播", "127.0.0.1"},
                                  {"百度", "127.0.0.1"}}}});
    // The second site lacks its url: the whole list is dropped.
    auto live =
        bench.run("latency_test",
                  R"({"sites":[{"name":"a","url":"127.0.0.1"},{"name":"b"}],"request_count":1})", "live");
    ASSERT_TRUE(live) << live.error();
    // All four sites share one address and still come back separately and in order, so results
    // must not be merged by host.
    EXPECT_EQ((*live)["tested_sites"], json::Json::array({"虎牙直播", "斗鱼直播", "B站直播", "抖音直播"}));
    // Any scene but the exact "live" is the normal one; its other three sites have no host here.
    auto normal = bench.run("latency_test", R"({"sites":[],"request_count":1})", "Live");
    ASSERT_TRUE(normal) << normal.error();
    EXPECT_EQ((*normal)["preview"], "1 个站点完成(百度)");

    // The text null is valid JSON, so it passes the bench's own parsing and reaches the skill,
    // which then has neither sites nor configured defaults.
    SkillBench bare;
    EXPECT_EQ(bare.run("latency_test", "null"), fail(std::string(ai::diagnosis::kNoDefaultLatencySitesText)));
}

TEST(LatencySkill, ThePagesStopEndsTheSkillsTest) {
    // Declared before the future, so it outlives the thread that runs the skill on it.
    SkillBench bench;
    // A hundred requests at most, 200 ms apart: long enough to be stopped after the first.
    auto running = std::async(std::launch::async, [&] {
        return bench.run("latency_test", R"({"sites":[["本机","127.0.0.1"]],"request_count":5000})");
    });
    ASSERT_TRUE(bench.wait_event("latency_ping"));
    ASSERT_TRUE(bench.harness.call("stop_latency_test"));
    EXPECT_EQ(running.get(), fail(std::string("latency test cancelled")));
}

// ---- resource_monitor ----

TEST(ResourceSkill, SamplesWithProgressAndClosesItsRun) {
    SkillBench bench;
    // A run the resource page left open is closed by the skill's start.
    ASSERT_TRUE(bench.harness.call("start_resource_run", R"({"scene":"normal"})"));
    auto result =
        bench.run("resource_monitor", R"({"sample_count":3,"interval_secs":0,"cpu_top_count":2})", "live");
    ASSERT_TRUE(result) << result.error();
    const auto& data = (*result)["data"];
    EXPECT_EQ(data["sample_count"], 3);
    // Zero is kept as a valid interval; a negative one is replaced by 5, as the next test shows.
    EXPECT_EQ(data["interval_secs"], 0);
    ASSERT_EQ(data["snapshots"].size(), 3u);
    // Upper bounds only, since a machine may have fewer processes to list. The request caps the
    // CPU list at 2; the memory list, which it does not mention, is held to 10.
    EXPECT_LE(data["snapshots"][2]["cpu_top"].size(), 2u);
    EXPECT_LE(data["snapshots"][2]["memory_top"].size(), 10u);
    EXPECT_GT(data["snapshots"][2]["memory_total_mb"].get<std::uint64_t>(), 0u);
    std::string preview = (*result)["preview"];
    // The memory figure must be that of the last of the three snapshots. The CPU figure is matched
    // only as whole digits.
    EXPECT_TRUE(std::regex_match(
        preview,
        std::regex("采集 3 次快照 · CPU \\d+%, 内存 " +
                   std::to_string(data["snapshots"][2]["memory_used_mb"].get<std::uint64_t>()) + "MB")))
        << preview;
    std::vector<int> progress;
    for (const auto& event : bench.events("ai-diagnosis-progress")) {
        EXPECT_EQ(event.payload["sessionId"], "s1");
        EXPECT_EQ(event.payload["taskType"], "resource_monitor");
        EXPECT_EQ(event.payload["status"], "running");
        EXPECT_TRUE(event.payload["resultPreview"].is_null());
        progress.push_back(event.payload["progressPct"]);
    }
    // Three samples advance the progress by 30 each, so it ends at 90 with the task still reported
    // as running; these events never announce 100.
    EXPECT_EQ(progress, (std::vector<int>{30, 60, 90}));
    // Runs started within the same millisecond are ordered by rowid, which keeps the page's run
    // ahead of the skill's.
    EXPECT_EQ(bench.rows("SELECT scene, status FROM collection_runs WHERE module = 'resource' ORDER BY "
                         "started_at_ms, rowid"),
              (std::vector<std::vector<std::string>>{{"normal", "completed"}, {"live", "completed"}}));
}

TEST(ResourceSkill, NoSamplesOpensAndClosesARunWithoutEvents) {
    SkillBench bench;
    auto result = bench.run("resource_monitor", R"({"sample_count":0,"interval_secs":-3})");
    ASSERT_TRUE(result) << result.error();
    // The whole object is compared: a count of 0 is kept, while the interval of -3 becomes 5.
    EXPECT_EQ((*result)["data"],
              json::parse(R"({"snapshots":[],"sample_count":0,"interval_secs":5})").value());
    EXPECT_EQ((*result)["preview"], "采集 0 次快照 · CPU 0%, 内存 0MB");
    EXPECT_TRUE(bench.events("ai-diagnosis-progress").empty());
    EXPECT_EQ(bench.rows("SELECT status FROM collection_runs WHERE module = 'resource'"),
              (std::vector<std::vector<std::string>>{{"completed"}}));
}

// ---- live_capture ----

class LiveCaptureSkill : public ::testing::Test {
  protected:
    // The clock is read once, so every snapshot's age counts from the same instant. The run starts
    // ten minutes before that, earlier than any snapshot the tests add to it.
    void SetUp() override {
        now_ms = bench.store->now_ms();
        exec(
            "INSERT INTO collection_runs (id, module, scene, trigger, status, started_at_ms) "
            "VALUES ('live-1', 'live', 'live', 'user_start', 'running', " +
            std::to_string(now_ms - 600'000) + ")");
    }
    // An ASSERT leaves only the function it stands in and needs a void return type, so the SQL
    // runs here and the value-returning snapshot() calls it. After a failure the caller carries
    // on.
    void exec(const std::string& sql) {
        auto connection = store::open_history_db(bench.store->db_path);
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // A snapshot `age_ms` ago; its id.
    std::int64_t snapshot(std::int64_t age_ms) {
        // Total and target count are stored as 0, so any other figure in the skill's answer was
        // worked out from the stream rows.
        exec(
            "INSERT INTO live_snapshots (run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES "
            "('live-1', " +
            std::to_string(now_ms - age_ms) + ", 0, 0)");
        // Nothing else adds snapshots in these tests, so the highest id belongs to the row just
        // inserted.
        return std::stoll(bench.rows("SELECT MAX(id) FROM live_snapshots")[0][0]);
    }
    // The domain goes into the SQL as it stands, so callers pass NULL or bring their own quotes,
    // as in "'cdn.example'"; the address is quoted here.
    void stream(std::int64_t snapshot_id, const std::string& domain, const std::string& ip, int port,
                double kbps, bool upload) {
        exec(
            "INSERT INTO live_stream_metrics (snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
            "tcp_retrans_pct, udp_loss_pct, stability_pct, rtt_ms, jitter_ms, duration_secs, total_packets, "
            "total_bytes, is_upload) VALUES (" +
            std::to_string(snapshot_id) + ", " + domain + ", '" + ip + "', " + std::to_string(port) +
            ", 'RTMP', " + std::to_string(kbps) + ", 0.5, NULL, 99, 12, NULL, 1, 10, 1000, " +
            (upload ? "1" : "0") + ")");
    }
    SkillBench bench;
    std::int64_t now_ms = 0;
};

TEST_F(LiveCaptureSkill, AnEmptyWindowSaysNoCaptureRuns) {
    snapshot(120'000);  // outside the default minute
    // An array holds no window_secs, so the default of 60 seconds applies and the snapshot two
    // minutes old falls outside it.
    auto result = bench.run("live_capture", "[]");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["data"], (json::Json{{"snapshots_count", 0},
                                             {"window_secs", 60},
                                             {"note", "区间内无直播抓包数据,用户当前未在采集"}}));
    EXPECT_EQ((*result)["preview"], "最近 60s 无直播采集数据");
}

TEST_F(LiveCaptureSkill, OnlyPushStreamsCountAndAllTheirRowsAreListed) {
    std::int64_t older = snapshot(20'000);
    std::int64_t newer = snapshot(10'000);
    std::int64_t quiet = snapshot(5'000);
    // One push stream: one upload row, 1200 kbps on average; its null and empty domains are one key.
    stream(older, "NULL", "10.0.0.9", 1935, 1400, true);
    // (1400 + 1000) / 2 = 1200, with the download row counted in the mean. Were the null and empty
    // domains kept apart, this row would have no upload beside it and only one row would be listed
    // below.
    stream(newer, "''", "10.0.0.9", 1935, 1000, false);
    // Downloads only, or uploads below 1000 kbps on average: no push streams.
    stream(older, "'cdn.example'", "10.0.0.8", 443, 5000, false);
    stream(newer, "'slow.example'", "10.0.0.7", 1935, 900, true);
    // (900 + 1000) / 2 = 950, just under the bar, although this row alone would reach it.
    stream(quiet, "'slow.example'", "10.0.0.7", 1935, 1000, true);

    // The oldest snapshot is 20 seconds old, which leaves ten seconds for the inserts and the
    // query before it would drop out of the window.
    auto result = bench.run("live_capture", R"({"window_secs":30})");
    ASSERT_TRUE(result) << result.error();
    const auto& data = (*result)["data"];
    EXPECT_EQ((*result)["preview"], "最近 30s 共 3 个快照");
    EXPECT_EQ(data["snapshots_count"], 3);
    ASSERT_EQ(data["snapshots"].size(), 3u);
    EXPECT_EQ(data["snapshots"][0]["id"], older);
    EXPECT_EQ(data["snapshots"][0]["run_id"], "live-1");
    // The 5000 kbps download in the same snapshot is left out: totals and target counts cover push
    // streams only.
    EXPECT_EQ(data["snapshots"][0]["total_bitrate_kbps"], 1400.0);
    EXPECT_EQ(data["snapshots"][0]["active_target_count"], 1);
    EXPECT_EQ(data["snapshots"][1]["total_bitrate_kbps"], 1000.0);
    EXPECT_EQ(data["snapshots"][2]["total_bitrate_kbps"], 0.0);
    // This snapshot's one row belongs to a stream that is no push, so it is listed with nothing
    // active.
    EXPECT_EQ(data["snapshots"][2]["active_target_count"], 0);
    ASSERT_EQ(data["streams"].size(), 2u);
    std::vector<int> uploads;
    for (const auto& item : data["streams"]) {
        EXPECT_EQ(item["ip"], "10.0.0.9");
        EXPECT_EQ(item["port"], 1935);
        EXPECT_TRUE(item["udp_loss_pct"].is_null());
        EXPECT_EQ(item["tcp_retrans_pct"], 0.5);
        uploads.push_back(item["is_upload"].get<bool>() ? 1 : 0);
    }
    // Sorted because the order of the rows is not part of what is checked.
    std::ranges::sort(uploads);
    EXPECT_EQ(uploads, (std::vector<int>{0, 1}));

    // Below one second the window is one second; above an hour, an hour.
    EXPECT_EQ((*bench.run("live_capture", R"({"window_secs":-5})"))["data"]["window_secs"], 1);
    // The value does not fit in 32 bits, so it has to be read in a wider type before it is limited
    // to 3600.
    EXPECT_EQ((*bench.run("live_capture", R"({"window_secs":99999999999})"))["data"]["window_secs"], 3600);
    // A fraction is not cut down to 30; it counts as no window at all and gives the default 60.
    EXPECT_EQ((*bench.run("live_capture", R"({"window_secs":30.5})"))["preview"], "最近 60s 共 3 个快照");
}

// ---- route_trace_precise ----

// The skill's target meets the trace's check before its probe begins: the same texts, nothing announced
// or stored, and a refused default is refused the same way.
TEST(PreciseTraceSkill, RefusesWhatTheTraceRefusesBeforeItsProbeBegins) {
    struct Case {
        const char* params;
        const char* default_target;
        std::string_view text;
    } cases[] = {
        {R"({"target":"127.0.0.1\u0000evil"})", "", route::kControlCharacterTargetText},
        {R"({"target":" 10.0.0.1\r\nx "})", "", route::kControlCharacterTargetText},
        {R"({"target":"-n"})", "", route::kOptionLikeTargetText},
        {R"({"target":"/d"})", "", route::kOptionLikeTargetText},
        {"{}", "-x", route::kOptionLikeTargetText},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps one case's events and rows from being counted in the
        // next.
        SkillBench bench(json::Json{{"routeProbeDefaultTarget", c.default_target}});
        EXPECT_EQ(bench.run("route_trace_precise", c.params), fail(std::string(c.text))) << c.params;
        EXPECT_TRUE(bench.events("route_probe").empty()) << c.params;
        EXPECT_EQ(bench.rows("SELECT COUNT(*) FROM collection_runs")[0][0], "0") << c.params;
    }
    SkillBench bench;
    // One byte over the limit and made of plain letters, so length is the only ground for refusal.
    // The parentheses matter: braces would select the constructor that takes a list of characters.
    const std::string long_name(route::kMaxTargetBytes + 1, 'a');
    EXPECT_EQ(bench.run("route_trace_precise", R"({"target":")" + long_name + R"("})"),
              fail(std::string(route::kTargetTooLongText)));
    EXPECT_TRUE(bench.events("route_probe").empty());
}

}  // namespace
}  // namespace pathlyra::test_support
