// The whole summary of a session's window: the stored text byte for byte, the returned value, the scene
// branches, the probes' failures, and what is written to the session when a step fails.
#include "ai/summary/summary_builder.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/tools/history_tools.hpp"
#include "core/event_bus.hpp"
#include "core/task_pool.hpp"
#include "latency/latency_run.hpp"
#include "store/ai_sessions.hpp"
#include "store/result_readers.hpp"
#include "store/sample_writers.hpp"
#include "summary_test_support.hpp"
#include "support/fixture_tree.hpp"
#include "support/netns.hpp"

namespace pathlyra::ai::summary {
namespace {

using testing::kHourMs;
using testing::kT0;

// Supplies what the builder needs besides the history rows: a session to write to, a small tree of
// system files and probes with fixed answers. The document then depends on nothing of the machine
// that runs the tests, and a test can replace one probe before it builds.
class SummaryBuilder : public testing::SummaryStoreTest {
  public:
    void SetUp() override {
        SummaryStoreTest::SetUp();
        // The two processors have different model names, and the expected document shows the
        // first. 8388608 kB are 8 × 1024 × 1024, hence the 8.0 GB of memory.
        test_support::write_tree(
            root_.path(), {
                              {"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"},
                              {"proc/sys/kernel/osrelease", "6.1.0\n"},
                              {"proc/cpuinfo",
                               "processor\t: 0\nmodel name\t: Test CPU (R) 3.0GHz\n\nprocessor\t: 1\nmodel "
                               "name\t: Other\n"},
                              {"proc/meminfo", "MemTotal:        8388608 kB\nMemAvailable:    4194304 kB\n"},
                          });
        probes_.system_root = root_.path();
        // The active interface is listed second, so its type and signal have to be found by name
        // and not by position.
        probes_.active_network = [] {
            records::ActiveNetworkInfo network;
            network.activeInterfaceName = "wlan0";
            network.activeInterfaceType = "wifi";
            network.interfaces.push_back({.name = "eth0", .interfaceType = "ethernet"});
            network.interfaces.push_back(
                {.name = "wlan0", .interfaceType = "wifi", .signalQualityPct = 70, .signalDbm = -65});
            return network;
        };
        probes_.dns_server = [] { return std::string("192.0.2.53"); };
        probes_.public_ip = [] { return std::string("198.51.100.7"); };
        // The first list is ordered by CPU, the second by memory. They hold different processes,
        // so a mix-up of the two shows.
        probes_.top_processes = [] {
            return TopProcesses{{{"OBS64.exe", 42, 12.7f, 300}}, {{"livehime", 7, 0.5f, 900}}};
        };
    }
    // A new session starts with the status "summarizing" and no summary, the state that the
    // failure tests expect to find again.
    void session(const std::string& id, const std::string& scene) {
        auto inserted = store::insert_ai_session(*state_, id, "smart", scene, kT0, kT0 + kHourMs);
        ASSERT_TRUE(inserted) << inserted.error();
    }
    // The window is passed along with the id, so a test can build another one than the session was
    // stored with.
    Result<DataSummary> build(const std::string& id, std::int64_t start = kT0,
                              std::int64_t end = kT0 + kHourMs) {
        return build_data_summary(*state_, probes_, id, start, end);
    }
    // Reads the column back from the database instead of trusting the returned value. A missing
    // session gives "no row" and an SQL NULL reads as "NULL".
    std::string stored(const std::string& id, const std::string& column) {
        auto values = this->column("SELECT " + column + " FROM ai_sessions WHERE id = '" + id + "'");
        return values.empty() ? "no row" : values.front();
    }

    test_support::TempDir root_;
    SummaryProbes probes_;
};

TEST_F(SummaryBuilder, StoresTheDocumentInDeclarationOrderAndAnswersItSortedByKey) {
    session("s1", "normal");
    latency(kT0, "'a.test'", "12.5");
    speed(kT0 + 1, "100", "NULL");
    // Lies on the last millisecond of the window and must still be counted.
    resource(kT0 + kHourMs, 40);
    // The expected failedRunsCount is 1. 'before' has failed, but 1 ms ahead of the window, and
    // 'done' is completed; this leaves 'open', which counts although it is still running.
    rows(
        "INSERT INTO collection_runs(id, module, scene, trigger, status, started_at_ms) VALUES "
        "('open', 'live', 'live', 'user_start', 'running', " +
        std::to_string(kT0 + 1) +
        "), "
        "('done', 'speed', 'normal', 'module_poll', 'completed', " +
        std::to_string(kT0 + 2) +
        "), "
        "('before', 'speed', 'normal', 'module_poll', 'failed', " +
        std::to_string(kT0 - 1) + ")");
    auto summary = build("s1");
    ASSERT_TRUE(summary) << summary.error();

    // The same entry is expected twice, under the latency metrics and in the signals of the normal
    // scene. Loss and jitter were not stored and read as 0.0, while the DNS time is null.
    const std::string site =
        R"({"site":"a.test","avgMs":12.5,"p95Ms":12.5,"maxMs":12.5,"lossPct":0.0,"jitterMs":0.0,"sampleCount":1,)"
        R"("dnsAvgMs":null})";
    // The load is stored as a float; 12.7f widened to a double is 12.699999809265137, and the text
    // carries these digits.
    const std::string obs = R"({"name":"OBS64.exe","pid":42,"cpuPct":12.699999809265137,"memoryMb":300})";
    const std::string hime = R"({"name":"livehime","pid":7,"cpuPct":0.5,"memoryMb":900})";
    // The duration is fixed at 60.0 since the window of this test is one hour.
    auto density = [](int samples, const char* verdict, int required) {
        return R"({"samples":)" + std::to_string(samples) + R"(,"durationMin":60.0,"verdict":")" + verdict +
               R"(","minRequired":)" + std::to_string(required) + "}";
    };
    // Compared byte for byte, so the order of keys, the ".0" of whole doubles and the nulls of
    // areas without rows are all part of the stored format. Pieces that contain a parenthesis
    // followed by a quote, such as the system name, need the raw string delimiter j.
    const std::string expected =
        R"({"timeRange":{"startMs":1780000000000,"endMs":1780003600000,"durationHuman":"1h"},"scene":"normal",)"
        R"j("environment":{"os":"Debian GNU/Linux 12 (6.1.0)","cpu":"Test CPU (R) 3.0GHz","memoryTotalGb":8.0,)j"
        R"("networkInterface":"wlan0","publicIp":"198.51.100.7","dnsServers":["192.0.2.53"]},)"
        R"("metricsSummary":{"latency":{"avgMs":12.5,"p95Ms":12.5,"minMs":12.5,"maxMs":12.5,"packetLossPct":0.0,)"
        R"("jitterAvgMs":0.0,"sampleCount":1,"sitesTested":["a.test"],"dnsAvgMs":null,"dnsMaxMs":null,"perSite":[)" +
        site +
        R"(]},"speed":{"downloadMbps":{"min":100.0,"max":100.0,"avg":100.0},)"
        R"("uploadMbps":{"min":0.0,"max":0.0,"avg":0.0},"testCount":1},)"
        R"("resource":{"cpuAvgPct":40.0,"cpuP95Pct":40.0,"cpuMaxPct":40.0,"memoryAvgPct":25.0,)"
        R"("memoryMaxPct":25.0,"diskAvgPct":25.0,"networkRxAvgMbps":10.0,"networkTxAvgMbps":2.0,)"
        R"("topCpuProcesses":[)" +
        obs + R"(],"topMemoryProcesses":[)" + hime +
        R"(]},"routeTrace":null,"optical":null,"live":null},)"
        R"("dataDensity":{"latency":)" +
        density(1, "partial", 12) + R"(,"resource":)" + density(1, "partial", 360) + R"(,"speed":)" +
        density(1, "sufficient", 1) + R"(,"routeTrace":)" + density(0, "insufficient", 1) + R"(,"optical":)" +
        density(0, "insufficient", 1) + R"(,"live":)" + density(0, "insufficient", 6) +
        R"(},"anomalies":[],"dataQuality":{"source":"raw","aggregatedOnly":false,"gaps":[],"note":null},)"
        R"("sceneSignals":{"live":null,"normal":{"latencyPerSite":[)" +
        site +
        R"(],"tracePerTarget":[],)"
        R"("interfaceInfo":{"interfaceName":"wlan0","accessType":"wifi","signalQualityPct":70,"signalDbm":-65},)"
        R"("topProcesses":{"cpuTop":[)" +
        obs + R"(],"memoryTop":[)" + hime + R"(]},"failedRunsCount":1}}})";
    EXPECT_EQ(stored("s1", "summary_json"), expected);
    // A successful build moves the session on from "summarizing".
    EXPECT_EQ(stored("s1", "status"), "planning");

    // The returned value sorts its keys at each level, also inside the environment and the process
    // entries, whereas the stored text keeps the order of declaration.
    auto value = summary_value(*summary);
    EXPECT_EQ(value.begin().key(), "anomalies");
    EXPECT_EQ((--value.end()).key(), "timeRange");
    EXPECT_EQ(
        json::dump(value["environment"]),
        R"j({"cpu":"Test CPU (R) 3.0GHz","dnsServers":["192.0.2.53"],"memoryTotalGb":8.0,)j"
        R"j("networkInterface":"wlan0","os":"Debian GNU/Linux 12 (6.1.0)","publicIp":"198.51.100.7"})j");
    EXPECT_EQ(json::dump(value["metricsSummary"]["resource"]["topCpuProcesses"][0]),
              R"({"cpuPct":12.699999809265137,"memoryMb":300,"name":"OBS64.exe","pid":42})");
    // The value and the stored text hold the same document.
    EXPECT_EQ(json::parse(expected).value(), value);
}

// A site whose host was refused is stored by the latency test as 0 ms and 100 % loss, with why. Every figure
// of the summary, its anomalies and its scene signals equal those of a history holding the measured site
// alone; the unmeasured site is named apart with its number of rows.
TEST_F(SummaryBuilder, ASiteThatCouldNotBeMeasuredCountsInNoFigureAndIsNamedApart) {
    // A second store on the same clock, to which only the measured site is written. It serves as
    // the reference for the figures.
    auto alone = store::init_data_store(dir_ / "alone", clock_);
    ASSERT_TRUE(alone) << alone.error();
    const double rtts[] = {20, 21, 20, 22, 21, 20, 21, 22, 20, 21, 21, 20};
    for (int round = 0; round < 12; ++round) {
        // One round every 5 minutes, the last at 55 minutes, all inside the window. The clock is
        // set before both saves so that the two histories get the same times.
        clock_.set(kT0 + round * 5 * 60'000);
        records::LatencySiteResult measured{.name = "本机",
                                            .url = "good.test",
                                            .avg_ms = rtts[round],
                                            .min_ms = rtts[round] - 1,
                                            .max_ms = rtts[round] + 1,
                                            .jitter_ms = 1.5,
                                            .packet_loss_pct = round == 4 ? 10.0 : 0.0,
                                            .dns_ms = 4.0};
        // Latency and jitter are not set. It is the error text that marks the host as refused and
        // tells this row from one of a site that lost its requests.
        records::LatencySiteResult refused{.name = "无效",
                                           .url = "-nx.test",
                                           .packet_loss_pct = 100,
                                           .error = std::string(latency::kUnpingableHostText)};
        std::vector<records::LatencySiteResult> both{measured};
        // The site joins late in the window, where its 0 ms would stand out of the series.
        if (round >= 9) both.push_back(refused);
        ASSERT_TRUE(store::save_latency_samples(*state_, "normal", both));
        ASSERT_TRUE(store::save_latency_samples(**alone, "normal", std::vector{measured}));
    }
    session("s1", "normal");
    ASSERT_TRUE(store::insert_ai_session(**alone, "s1", "smart", "normal", kT0, kT0 + kHourMs));
    auto summary = build("s1");
    ASSERT_TRUE(summary) << summary.error();
    // Uses the same probes, window and session id, so the two summaries can differ by the refused
    // site alone.
    auto reference = build_data_summary(**alone, probes_, "s1", kT0, kT0 + kHourMs);
    ASSERT_TRUE(reference) << reference.error();

    ASSERT_TRUE(summary->metricsSummary.latency);
    // A copy, because the list of unmeasured sites is taken out of it before the comparison.
    LatencySummary latency = *summary->metricsSummary.latency;
    EXPECT_EQ(latency.unmeasuredSites, (std::vector<UnmeasuredSite>{{"-nx.test", 3}}));
    EXPECT_EQ(latency.sampleCount, 12u);
    // One of twelve rounds lost 10 %. With the refused rows it would be (10 + 300) / 15, more than
    // 20 %.
    EXPECT_EQ(latency.packetLossPct, 10.0 / 12);
    // The reference has no such list at all, so once it is removed the remaining latency figures
    // must be equal as a whole.
    latency.unmeasuredSites.reset();
    EXPECT_EQ(latency, reference->metricsSummary.latency);
    EXPECT_EQ(summary->anomalies, reference->anomalies);
    EXPECT_EQ(summary->sceneSignals, reference->sceneSignals);
    // Written after the per-site list, and left out where every site was measured.
    EXPECT_NE(
        stored("s1", "summary_json").find(R"(,"unmeasuredSites":[{"site":"-nx.test","sampleCount":3}]})"),
        std::string::npos);
    EXPECT_EQ(summary_text(*reference).find("unmeasuredSites"), std::string::npos);
}

// Rows of sites to which no request was sent, as the refused hosts of any build and the names that did not
// resolve of an earlier build were stored.
TEST_F(SummaryBuilder, AWindowInWhichNoRequestWasSentHasNoLatencyFigure) {
    session("s1", "normal");
    // Three rows with the status 'unmeasured' for two sites, and a fourth whose target and latency
    // do not read. The fourth must neither count nor appear as a site of its own.
    rows(
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms, packet_loss_pct, jitter_ms, status) "
        "VALUES ('r', " +
        std::to_string(kT0) + ", 'nx.test', 0, 100, 0, 'unmeasured'), ('r', " + std::to_string(kT0 + 1) +
        ", 'nx.test', 0, 100, 0, 'unmeasured'), ('r', " + std::to_string(kT0 + 2) +
        ", 'down.test', 0, 100, 0, 'unmeasured'), ('r', " + std::to_string(kT0 + 3) +
        ", x'ff', 'none', 100, 0, 'unmeasured')");  // one that does not read is no sample either
    auto summary = build("s1");
    ASSERT_TRUE(summary) << summary.error();
    const std::string text = stored("s1", "summary_json");
    // The latency area is present, unlike that of a window without rows, because it has sites to
    // name. Its figures are null and not 0, which would read as a measurement, and the sites stand
    // in byte order.
    EXPECT_NE(
        text.find(R"("latency":{"avgMs":null,"p95Ms":null,"minMs":null,"maxMs":null,"packetLossPct":null,)"
                  R"("jitterAvgMs":null,"sampleCount":0,"sitesTested":[],"dnsAvgMs":null,"dnsMaxMs":null,)"
                  R"("perSite":[],"unmeasuredSites":[{"site":"down.test","sampleCount":1},)"
                  R"({"site":"nx.test","sampleCount":2}]})"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("normal":{"latencyPerSite":[],)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("dataDensity":{"latency":{"samples":0,)"), std::string::npos) << text;
    // A stored loss of 100 % raises no anomaly here, as nothing was sent that could have been
    // lost.
    EXPECT_TRUE(summary->anomalies.empty());
}

// A figure of a stored document: where it stands and what it is.
struct Figure {
    // A JSON Pointer such as /metricsSummary/latency/perSite/0/site, where a number is the
    // zero-based place in an array.
    const char* pointer;
    json::Json expected;
};
// Looks up each pointer with at(), which throws for a path that does not exist. An expected
// nullptr therefore means a key that is present and null, not one that is missing.
void expect_figures(const json::Json& document, std::initializer_list<Figure> figures) {
    for (const Figure& figure : figures)
        EXPECT_EQ(document.at(json::Json::json_pointer(figure.pointer)), figure.expected) << figure.pointer;
}

// The latency of the site that answered, entry `at` of a per-site list of `sites`: a number above 0, no 0 ms
// placeholder.
double answering_rtt(const json::Json& latency, std::size_t sites, std::size_t at) {
    // Returns a value, so the fatal assertions, which need a void function, are not available. A
    // failure is recorded and 0 returned, and the caller goes on with its other checks.
    const json::Json& per_site = latency["perSite"];
    EXPECT_EQ(per_site.size(), sites);
    // The size is checked first, as reading an entry past the end of the array is not allowed.
    if (per_site.size() <= at || !per_site[at]["avgMs"].is_number()) {
        ADD_FAILURE() << "no answering site at " << at;
        return 0;
    }
    const double rtt = per_site[at]["avgMs"].get<double>();
    EXPECT_GT(rtt, 0);
    return rtt;
}

// The figures of a window holding a site that answered, one that was pinged and lost every request, and one
// to which no request was sent, as the stored document says them.
void expect_three_site_figures(const std::string& text, const std::string& lost_site) {
    // Adds the whole document to the message of a failure in this function or the ones it calls.
    SCOPED_TRACE(text);
    auto document = json::parse(text);
    ASSERT_TRUE(document) << document.error();
    const json::Json& latency = (*document)["metricsSummary"]["latency"];
    const double rtt = answering_rtt(latency, 2, 1);
    // The loss is (0 + 100) / 2 = 50 over two samples, but average, minimum and p95 equal the one
    // real round trip: the 0 ms stored for the lost site is no latency. Its own latency and jitter
    // figures are null for the same reason.
    expect_figures(*document, {
                                  {"/metricsSummary/latency/packetLossPct", 50.0},
                                  {"/metricsSummary/latency/sampleCount", 2},
                                  {"/metricsSummary/latency/avgMs", rtt},
                                  {"/metricsSummary/latency/minMs", rtt},
                                  {"/metricsSummary/latency/p95Ms", rtt},
                                  {"/metricsSummary/latency/sitesTested",
                                   json::Json::array({lost_site, latency["perSite"][1]["site"]})},
                                  {"/metricsSummary/latency/perSite/0/site", lost_site},
                                  {"/metricsSummary/latency/perSite/0/lossPct", 100.0},
                                  {"/metricsSummary/latency/perSite/0/sampleCount", 1},
                                  {"/metricsSummary/latency/perSite/0/avgMs", nullptr},
                                  {"/metricsSummary/latency/perSite/0/p95Ms", nullptr},
                                  {"/metricsSummary/latency/perSite/0/maxMs", nullptr},
                                  {"/metricsSummary/latency/perSite/0/jitterMs", nullptr},
                                  {"/metricsSummary/latency/perSite/1/lossPct", 0.0},
                                  {"/metricsSummary/latency/perSite/1/sampleCount", 1},
                                  {"/metricsSummary/latency/unmeasuredSites/0/sampleCount", 1},
                                  {"/dataDensity/latency/samples", 2},
                                  {"/sceneSignals/normal/latencyPerSite", latency["perSite"]},
                                  {"/anomalies", json::Json::array()},
                              });
    EXPECT_EQ(latency["unmeasuredSites"].size(), 1u);
}

// Each row of the tool's or the analysis window's rows: its site and one of its values.
std::vector<std::string> statuses(const json::Json& rows, const char* site, const char* value) {
    std::vector<std::string> seen;
    for (const auto& row : rows) seen.push_back(row[site].get<std::string>() + " " + json::dump(row[value]));
    return seen;
}

// The third row is one to which no request was sent: a refused host, or a name that did not resolve as an
// earlier build stored it.
TEST_F(SummaryBuilder, ALostSiteCountsTowardLossAndOneNeverPingedInNoFigure) {
    session("s1", "normal");
    // The last two rows differ only in target and status, so the status alone decides between
    // counting as loss and being named apart.
    rows(
        "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms, packet_loss_pct, jitter_ms, dns_ms, "
        "status) VALUES ('r', " +
        std::to_string(kT0) + ", '127.0.0.1', 0.05, 0, 0.01, NULL, 'ok'), ('r', " + std::to_string(kT0) +
        ", '10.99.0.1', 0, 100, 0, NULL, 'error'), ('r', " + std::to_string(kT0) +
        ", 'nx.invalid', 0, 100, 0, NULL, 'unmeasured')");
    ASSERT_TRUE(build("s1"));
    expect_three_site_figures(stored("s1", "summary_json"), "10.99.0.1");
}

// A file of an earlier release stored a site to which no request was sent like one that lost every
// request: such a row counts as lost, and it holds no latency for the series either.
TEST_F(SummaryBuilder, AnEarlierFilesErrorRowsCountAsLossAndStayOutOfTheSeries) {
    session("s1", "normal");
    // The same series as in the test with the refused host, with the extra site again joining in
    // the last three rounds.
    const double rtts[] = {20, 21, 20, 22, 21, 20, 21, 22, 20, 21, 21, 20};
    for (int round = 0; round < 12; ++round) {
        const std::string ts = std::to_string(kT0 + round * 5 * 60'000);
        latency(kT0 + round * 5 * 60'000, "'a.test'", std::to_string(rtts[round]), "0", "1");
        if (round >= 9)
            rows(
                "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms, packet_loss_pct, jitter_ms, "
                "status) VALUES ('r', " +
                ts + ", 'nx.test', 0, 100, 0, 'error')");
    }
    auto summary = build("s1");
    ASSERT_TRUE(summary) << summary.error();
    const LatencySummary& figures = *summary->metricsSummary.latency;
    // 12 measured rows + 3 error rows. The errors count here and in the density, and their loss
    // gives 3 × 100 / 15 = 20 %.
    EXPECT_EQ(figures.sampleCount, 15u);
    EXPECT_EQ(figures.packetLossPct, 300.0 / 15);
    // The smallest real round trip, not the 0 ms that the error rows hold.
    EXPECT_EQ(figures.minMs, 20);
    // With the status 'error' nothing marks the rows as never sent, so no site is named apart.
    EXPECT_EQ(figures.unmeasuredSites, std::nullopt);
    EXPECT_EQ(summary->dataDensity.latency.samples, 15u);
    // Neither the three 0 ms rows nor their loss stands out as an anomaly of the latency series.
    EXPECT_TRUE(summary->anomalies.empty());
}

// End to end: a real latency test in a namespace of its own, over its loopback, an address no route leads
// to and a name the resolver refuses. Both silent sites were pinged and lost every request: the summary, the
// metrics tool and the analysis window count them as loss.
TEST_F(SummaryBuilder, ALatencyTestOverALostLineReadsAsLossEverywhere) {
    // Starts as a failure, so that a run which never assigns it cannot pass for a result.
    Result<std::vector<records::LatencySiteResult>> results = fail("not run");
    std::string why_not;
    bool ran = test_support::run_in_private_netns(
        [&] {
            // Bus, state and context are made inside the callback and live only as long as the
            // test run. The results go out through the captured variable.
            EventBus bus;
            latency::LatencyTestState latency_state;
            latency::LatencyTestContext context{bus, *state_, latency_state};
            results = latency::perform_latency_test(
                context,
                {{{"本机", "127.0.0.1"}, {"断线", "10.99.0.1"}, {"不存在", "bad!name"}}, 4, 1, "normal"});
        },
        why_not);
    // Where a private network namespace cannot be set up the test is skipped, with the reason, and
    // not failed.
    if (!ran) GTEST_SKIP() << why_not;
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0].packet_loss_pct, 0);
    // The unreachable address and the refused name must look alike: full loss, no error text and
    // no DNS time. An error text would be the mark of a host to which nothing was sent.
    for (std::size_t lost : {1u, 2u}) {
        EXPECT_EQ((*results)[lost].packet_loss_pct, 100) << lost;
        EXPECT_EQ((*results)[lost].error, std::nullopt) << lost;
        EXPECT_EQ((*results)[lost].dns_ms, std::nullopt) << lost;
    }

    // Inserted only now: the latency test has stored its samples without a session, and the
    // summary finds them by their time.
    session("s1", "normal");
    ASSERT_TRUE(build("s1"));
    const std::string text = stored("s1", "summary_json");
    SCOPED_TRACE(text);
    auto document = json::parse(text);
    ASSERT_TRUE(document) << document.error();
    const json::Json& latency = (*document)["metricsSummary"]["latency"];
    const double rtt = answering_rtt(latency, 3, 1);  // sites in byte order
    // Two of three sites lost everything: (0 + 100 + 100) / 3. Average and minimum still equal the
    // round trip of the one that answered.
    expect_figures(*document, {
                                  {"/metricsSummary/latency/packetLossPct", 200.0 / 3},
                                  {"/metricsSummary/latency/sampleCount", 3},
                                  {"/metricsSummary/latency/avgMs", rtt},
                                  {"/metricsSummary/latency/minMs", rtt},
                                  {"/metricsSummary/latency/sitesTested",
                                   json::Json::array({"10.99.0.1", "127.0.0.1", "bad!name"})},
                                  {"/metricsSummary/latency/perSite/0/site", "10.99.0.1"},
                                  {"/metricsSummary/latency/perSite/0/lossPct", 100.0},
                                  {"/metricsSummary/latency/perSite/0/sampleCount", 1},
                                  {"/metricsSummary/latency/perSite/0/avgMs", nullptr},
                                  {"/metricsSummary/latency/perSite/1/site", "127.0.0.1"},
                                  {"/metricsSummary/latency/perSite/1/lossPct", 0.0},
                                  {"/metricsSummary/latency/perSite/2/site", "bad!name"},
                                  {"/metricsSummary/latency/perSite/2/lossPct", 100.0},
                                  {"/metricsSummary/latency/perSite/2/sampleCount", 1},
                                  {"/metricsSummary/latency/perSite/2/avgMs", nullptr},
                                  {"/metricsSummary/latency/perSite/2/dnsAvgMs", nullptr},
                                  {"/dataDensity/latency/samples", 3},
                                  {"/sceneSignals/normal/latencyPerSite", latency["perSite"]},
                              });
    // Both silent sites count as lost, so the key is left out of the document and not written as
    // an empty list.
    EXPECT_FALSE(latency.contains("unmeasuredSites"));

    // The metrics tool takes a command handle, which needs an event bus, a state registry and a
    // pool. One worker is enough for the single call.
    EventBus events;
    command::StateRegistry states;
    TaskPool pool{TaskPool::Limits{.workers = 1}};
    tools::ToolContext context{command::Handle(events, states, pool), *state_, "s1", "normal"};
    auto answer = tools::dispatch_tool_call(tools::build_tool_registry(), "query_metrics",
                                            json::Json{{"metric_type", "latency"}}, context);
    ASSERT_TRUE(answer) << answer.error();
    // The tool lists the sites in the order in which they were tested, not in the byte order of
    // the summary.
    EXPECT_EQ(statuses((*answer)["data"], "target", "status"),
              (std::vector<std::string>{R"(127.0.0.1 "ok")", R"(10.99.0.1 "error")", R"(bad!name "error")"}));
    // Answers JSON as text, which is parsed before the rows are compared. Here the loss itself is
    // checked, a number, where the tool was asked for the status.
    auto window = store::query_history_window(*state_, "normal", kT0, kT0 + kHourMs);
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(statuses((*json::parse(*window))["latencySamples"], "site", "loss"),
              (std::vector<std::string>{"127.0.0.1 0.0", "10.99.0.1 100.0", "bad!name 100.0"}));
}

TEST_F(SummaryBuilder, AnUnknownSessionFailsAndWritesNothing) {
    session("s1", "normal");
    // Another session exists, which lets the test show that the failed build did not write to that
    // one either.
    auto summary = build("nope");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "Query returned no rows");
    EXPECT_EQ(stored("s1", "summary_json"), "NULL");
    EXPECT_EQ(stored("s1", "status"), "summarizing");
}

TEST_F(SummaryBuilder, OnlyTheExactLiveSceneTakesTheLiveBranch) {
    // The scene serves as the session id too, which keeps the three sessions apart. The comparison
    // is case-sensitive, and an empty scene also takes the normal branch while it is reported
    // unchanged.
    for (const char* scene : {"Live", "LIVE", ""}) {
        session(scene, scene);
        auto summary = build(scene);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->scene, scene);
        EXPECT_FALSE(summary->sceneSignals.live);
        ASSERT_TRUE(summary->sceneSignals.normal);
        EXPECT_EQ(summary->dataDensity.live.samples, 0u);
    }
}

TEST_F(SummaryBuilder, LiveSceneCarriesStreamsEncodersAndTheRouteToTheTopStreamsServer) {
    session("live", "live");
    rows(
        "INSERT INTO live_snapshots(id, run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES (1, "
        "'l', " +
        std::to_string(kT0) + ", 0, 0)");
    rows(
        "INSERT INTO live_stream_metrics(snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
        "stability_pct, "
        "duration_secs, total_packets, total_bytes, is_upload) VALUES (1, 'push.cdn.test', '10.0.0.9', 1935, "
        "'RTMP', 4000, 99, 1, 1, 500, 1)");
    // The trace to the address is 1 ms newer than the one to the domain. The expected summary is
    // nevertheless that of the domain, so the name of the top stream goes before its address.
    rows("INSERT INTO route_trace_results(run_id, ts_ms, target, total_hops, reached) VALUES ('t1', " +
         std::to_string(kT0 + 5) + ", 'push.cdn.test', 9, 1), ('t2', " + std::to_string(kT0 + 6) +
         ", '10.0.0.9', 9, 1)");
    auto summary = build("live");
    ASSERT_TRUE(summary) << summary.error();
    ASSERT_TRUE(summary->metricsSummary.live);
    EXPECT_EQ(summary->dataDensity.live.samples, 1u);
    // The two branches exclude each other: a live session carries no signals of the normal scene.
    EXPECT_FALSE(summary->sceneSignals.normal);
    ASSERT_TRUE(summary->sceneSignals.live);
    const LiveSceneSignals& live = *summary->sceneSignals.live;
    EXPECT_EQ(live.topStreams, summary->metricsSummary.live->topStreams);
    // livehime stands only in the memory list of the probe and therefore does not appear.
    ASSERT_EQ(live.encoderProcesses.size(), 1u);  // only the CPU list is searched
    EXPECT_EQ(live.encoderProcesses[0].name, "OBS64.exe");
    ASSERT_TRUE(live.cdnTraceSummary);
    EXPECT_EQ(live.cdnTraceSummary->target, "push.cdn.test");
    EXPECT_EQ(live.cdnTraceSummary->lastTotalHops, 9u);
}

TEST_F(SummaryBuilder, ProbesThatFindNothingOrFailStillGiveADocument) {
    session("s1", "normal");
    // Atomic because the probe may run on another thread first. The lambda captures it by
    // reference, so it has to outlive the builds.
    std::atomic<int> network_calls = 0;
    probes_.active_network = [&] {
        if (network_calls++ == 0) throw std::runtime_error("probe crashed");
        records::ActiveNetworkInfo network;
        // The active name is not among the listed interfaces. The signal of eth0 must not be taken
        // for it, so type and signal are expected empty and absent.
        network.activeInterfaceName = "eth9";
        network.interfaces.push_back({.name = "eth0", .signalQualityPct = 50});
        return network;
    };
    probes_.dns_server = []() -> std::string { throw std::runtime_error("no resolver"); };
    probes_.public_ip = [] { return std::string("N/A"); };
    probes_.top_processes = [] { return TopProcesses{}; };
    auto summary = build("s1");
    ASSERT_TRUE(summary) << summary.error();
    // Checked before the second build below, which calls the probe again.
    EXPECT_EQ(network_calls, 2) << "a failed network probe runs once more in place";
    EXPECT_EQ(summary->environment.networkInterface, "eth9");
    EXPECT_EQ(summary->environment.publicIp, "N/A");
    // A resolver probe that throws leaves an empty list and does not fail the build.
    EXPECT_TRUE(summary->environment.dnsServers.empty());
    EXPECT_EQ(summary->sceneSignals.normal->interfaceInfo,
              (InterfaceSignals{"eth9", "", std::nullopt, std::nullopt}));
    // For the DNS server "N/A" means none and is dropped, while the public address above keeps the
    // same text as it is.
    probes_.dns_server = [] { return std::string("N/A"); };
    EXPECT_TRUE(build("s1")->environment.dnsServers.empty());
}

TEST_F(SummaryBuilder, AnInvertedWindowGivesAnEmptyDocument) {
    session("s1", "live");
    latency(kT0, "'a'", "1");
    // Start and end are swapped. The latency row would match the hour either way round, so its
    // absence shows that the bounds are not put in order.
    auto summary = build("s1", kT0 + kHourMs, kT0);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->timeRange.durationHuman, "0m");
    EXPECT_EQ(summary->dataQuality.source, "raw");
    // No area finds a row, so the metrics equal a default value, with each area absent.
    EXPECT_EQ(summary->metricsSummary, MetricsSummary{});
    EXPECT_EQ(summary->dataDensity.latency.samples, 0u);
    EXPECT_TRUE(summary->anomalies.empty());
    // The encoder still appears, since the process probe asks the machine and does not depend on
    // the window.
    EXPECT_EQ(summary->sceneSignals.live,
              (LiveSceneSignals{{}, {}, {}, {{"OBS64.exe", 42, 12.7f, 300}}, {}}));
}

TEST_F(SummaryBuilder, RunningAgainReplacesTheDocumentAndSetsPlanningAgain) {
    session("s1", "normal");
    ASSERT_TRUE(build("s1"));
    std::string first = stored("s1", "summary_json");
    // Puts the session past planning, so that the status seen afterwards can only come from the
    // second build.
    exec("UPDATE ai_sessions SET status = 'completed' WHERE id = 's1'");
    // One more row, to make the second document differ from the first.
    latency(kT0, "'a'", "1");
    ASSERT_TRUE(build("s1"));
    EXPECT_NE(stored("s1", "summary_json"), first);
    EXPECT_EQ(stored("s1", "status"), "planning");
}

TEST_F(SummaryBuilder, AFailedStatusUpdateLeavesTheStoredDocumentAndTheOldStatus) {
    session("s1", "normal");
    // Fires only for an update that sets the status column, so storing the document goes through
    // and the step after it is aborted with this message.
    exec(
        "CREATE TRIGGER no_status BEFORE UPDATE OF status ON ai_sessions BEGIN SELECT RAISE(ABORT, 'status "
        "is "
        "locked'); END");
    auto summary = build("s1");
    ASSERT_FALSE(summary);
    EXPECT_NE(summary.error().find("status is locked"), std::string::npos) << summary.error();
    // The document is written before the status and is not rolled back when the status fails. A
    // caller that sees the error may therefore find a stored document in a session that is still
    // "summarizing"; building again replaces it.
    EXPECT_TRUE(stored("s1", "summary_json").starts_with(R"({"timeRange":)"));
    EXPECT_EQ(stored("s1", "status"), "summarizing");
}

}  // namespace
}  // namespace pathlyra::ai::summary
