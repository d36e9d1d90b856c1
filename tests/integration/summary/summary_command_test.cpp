// The summary over the generated 72-hour history, the whole document of a varied one byte for byte as
// recorded, and the command through the dispatcher on a pool that has a single blocking thread.
#include "ai/summary/summary_command.hpp"

#include <gtest/gtest.h>

#include <future>

#include "ai/summary/summary_builder.hpp"
#include "command/dispatcher.hpp"
#include "command/serial_lanes.hpp"
#include "core/event_bus.hpp"
#include "core/task_pool.hpp"
#include "store/ai_sessions.hpp"
#include "summary_test_support.hpp"
#include "support/fixture_tree.hpp"
#include "support/history_generator.hpp"

namespace pathlyra::ai::summary {
namespace {

// Stores a session row and history rows in the test's own database, builds the summary for the
// same time window and compares the outcome. The first two tests call the builder directly with
// fixed probes, so that no answer about network, DNS or processes depends on the machine. The
// third registers the command and sends it JSON arguments, and its answer comes back through a
// promise. In each case the session has to be stored before the build, which is given only its id.
class SummaryOfHistory : public testing::SummaryStoreTest {};

TEST_F(SummaryOfHistory, SeventyTwoHoursWithASnapshotEverySecond) {
    // More snapshots than one statement takes parameters: the push stream must still be found.
    test_support::HistoryShape shape{.live_every_ms = 1000};
    ASSERT_TRUE(test_support::generate_history(state_->db_path, shape));
    // The scene "live" reaches the builder only through this row, as the call below passes just
    // the id and the window.
    ASSERT_TRUE(store::insert_ai_session(*state_, "s", "smart", "live", shape.start_ms(), shape.end_ms));
    SummaryProbes probes;
    probes.active_network = [] { return records::ActiveNetworkInfo{}; };
    probes.dns_server = [] { return std::string("N/A"); };
    probes.public_ip = [] { return std::string("N/A"); };
    probes.top_processes = [] { return TopProcesses{}; };
    auto summary = build_data_summary(*state_, probes, "s", shape.start_ms(), shape.end_ms);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->dataQuality.source, "raw");  // exactly 72 hours
    EXPECT_EQ(summary->timeRange.durationHuman, "3d");
    const DataDensity& density = summary->dataDensity;
    // Over 72 hours this is one sample every six seconds on average: 259'200 s / 43'200 = 6. The
    // 144 speed tests below come to one per half hour.
    EXPECT_EQ(density.resource.samples, 43'200u);
    EXPECT_EQ(density.latency, (DensityVerdict{4'320, 4'320.0, "sufficient", 864}));
    EXPECT_EQ(density.speed.samples, 144u);
    EXPECT_EQ(density.live.samples, 43'200u);
    ASSERT_TRUE(summary->metricsSummary.live);
    const LiveSummary& live = *summary->metricsSummary.live;
    EXPECT_EQ(live.snapshotsCount, 43'200u);
    EXPECT_EQ(live.avgTotalBitrateKbps, 3000.0);
    // The single entry's count equals the snapshot count, so each snapshot is counted once under
    // its protocol.
    EXPECT_EQ(live.protocolDistribution, (std::vector<ProtocolCount>{{"tcp", 43'200}}));
    ASSERT_EQ(live.topStreams.size(), 1u);
    EXPECT_EQ(live.topStreams[0].ip, "10.0.0.0");
    EXPECT_EQ(summary->metricsSummary.latency->sitesTested.size(), 5u);
    EXPECT_EQ(summary->metricsSummary.speed->testCount, 144u);
    EXPECT_EQ(summary->metricsSummary.resource->memoryAvgPct, 50.0);
    EXPECT_FALSE(summary->metricsSummary.routeTrace);
    EXPECT_EQ(summary->sceneSignals.live->topStreams, live.topStreams);
}

// Reading the rows differently must not move a single figure: every mean, percentile and stream record of a
// history with gaps in its optional values, bitrate drops and several streams and sites, as recorded.
TEST_F(SummaryOfHistory, VariedHistoryGivesTheRecordedDocumentsByteForByte) {
    test_support::HistoryShape shape{.latency_every_ms = 120'000, .latency_sites = 8, .varied = true};
    ASSERT_TRUE(test_support::generate_history(state_->db_path, shape));
    // Has to outlive both builds below, which read the system files under this root.
    test_support::TempDir root;
    test_support::write_tree(root.path(),
                             {{"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"},
                              {"proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\n"},
                              {"proc/meminfo", "MemTotal:        8388608 kB\n"}});
    SummaryProbes probes;
    probes.system_root = root.path();
    probes.active_network = [] { return records::ActiveNetworkInfo{.activeInterfaceName = "eth0"}; };
    probes.dns_server = [] { return std::string("192.0.2.53"); };
    probes.public_ip = [] { return std::string("198.51.100.7"); };
    probes.top_processes = [] { return TopProcesses{{{"obs64", 42, 12.5f, 300}}, {}}; };
    // The recorded file's name doubles as the session id, which keeps the two sessions apart in
    // the one database.
    struct Case {
        const char* scene;
        std::int64_t start_ms;
        const char* recorded;
    };
    // Both windows end together; the second takes only the last 7'200'000 ms of the same history.
    for (const Case& each : {Case{"live", shape.start_ms(), "live_72h.json"},
                             Case{"normal", shape.end_ms - 2 * testing::kHourMs, "normal_2h.json"}}) {
        SCOPED_TRACE(each.recorded);
        ASSERT_TRUE(store::insert_ai_session(*state_, each.recorded, "smart", each.scene, each.start_ms,
                                             shape.end_ms));
        auto summary = build_data_summary(*state_, probes, each.recorded, each.start_ms, shape.end_ms);
        ASSERT_TRUE(summary) << summary.error();
        // Compared as text and not as parsed values, so a change in key order, number format or
        // whitespace fails as well.
        EXPECT_EQ(summary_text(*summary),
                  test_support::read_file(std::string(PATHLYRA_FIXTURES_DIR "/summary/") + each.recorded));
    }
}

TEST_F(SummaryOfHistory, CommandAnswersOnAPoolWithOneBlockingThread) {
    ASSERT_TRUE(store::insert_ai_session(*state_, "s", "smart", "normal", 0, 10));
    // The target is pasted into the SQL as it stands and so brings its own quotes. Time 5 lies
    // inside the window 0 to 10, and as the only sample its 7 ms is also the mean.
    latency(5, "'a.test'", "7");
    command::StateRegistry states;
    states.add(state_);
    command::Registry registry(states);
    install_summary(registry);
    EventBus events;
    // Work that held the one blocking thread while waiting for a second blocking job could never
    // finish here.
    TaskPool pool(TaskPool::Limits{.workers = 1, .blocking_max = 1});
    command::SerialLanes lanes;
    command::Dispatcher dispatcher(registry, command::Handle(events, states, pool), lanes);
    auto call = [&](const std::string& arguments) {
        // Shared with the callback, so the promise lives until the answer is set, on whichever
        // thread that happens.
        auto answered = std::make_shared<std::promise<command::CommandAnswer>>();
        auto future = answered->get_future();
        dispatcher.invoke(
            "ai_build_summary", command::ArgumentsText{arguments},
            [answered](command::CommandAnswer answer) { answered->set_value(std::move(answer)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    };
    auto answer = call(R"({"sessionId":"s","startMs":0,"endMs":10})");
    ASSERT_TRUE(answer) << answer.error();
    auto value = json::parse(answer->text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["metricsSummary"]["latency"]["avgMs"], 7.0);
    // Keys come in alphabetical order, and an empty list of anomalies is still written out.
    EXPECT_TRUE(answer->text.starts_with(R"({"anomalies":[],"dataDensity":)"));
    EXPECT_EQ(column("SELECT status FROM ai_sessions WHERE id = 's'"), std::vector<std::string>{"planning"});

    // Same window, which does hold data: only the missing session row makes this call fail.
    auto unknown = call(R"({"sessionId":"none","startMs":0,"endMs":10})");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
    // Ends the pool while the dispatcher, lanes and states its work may use still exist.
    pool.shutdown();
}

}  // namespace
}  // namespace pathlyra::ai::summary
