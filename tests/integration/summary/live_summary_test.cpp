// The live summary over a real history file: which streams are push streams, the per-snapshot figures,
// the stutter scan, and windows with more snapshots than one statement takes parameters.
#include <gtest/gtest.h>

#include "summary_test_support.hpp"

namespace pathlyra::ai::summary {
namespace {

// Writes snapshots and the stream rows that point to them by snapshot id, then summarizes a
// window. The two are separate inserts, so a test chooses freely which streams belong to which
// snapshot.
class LiveSummaryTest : public testing::SummaryStoreTest {
  public:
    // Total bitrate and active target count are written as 0. The tests expect other figures,
    // which must therefore come from the stream rows.
    void snapshot(int id, const std::string& run, std::int64_t ts) {
        rows(
            "INSERT INTO live_snapshots(id, run_id, ts_ms, total_bitrate_kbps, active_target_count) VALUES "
            "(" +
            std::to_string(id) + ", '" + run + "', " + std::to_string(ts) + ", 0, 0)");
    }
    // The defaults describe a push stream: flagged as upload and at 2000 kbps. domain, retrans and
    // rtt are SQL literals and need their own quotes; ip and protocol are plain text that stream()
    // quotes. Designated initializers must follow the order of these fields.
    struct Stream {
        std::string domain = "NULL";
        std::string ip = "10.0.0.1";
        int port = 1935;
        double kbps = 2000;
        bool upload = true;
        std::int64_t total_bytes = 1000;
        std::string retrans = "NULL";
        double stability = 95;
        std::string rtt = "NULL";
        std::string protocol = "RTMP";
    };
    // The UDP loss is left out of the insert, and the snapshot id is not checked here: it may name
    // a snapshot that was never written.
    void stream(int snapshot_id, const Stream& s) {
        rows(
            "INSERT INTO live_stream_metrics(snapshot_id, domain, ip, port, protocol, bitrate_kbps, "
            "tcp_retrans_pct, stability_pct, rtt_ms, duration_secs, total_packets, total_bytes, is_upload) "
            "VALUES "
            "(" +
            std::to_string(snapshot_id) + ", " + s.domain + ", '" + s.ip + "', " + std::to_string(s.port) +
            ", '" + s.protocol + "', " + std::to_string(s.kbps) + ", " + s.retrans + ", " +
            std::to_string(s.stability) + ", " + s.rtt + ", 1, 1, " + std::to_string(s.total_bytes) + ", " +
            (s.upload ? "1" : "0") + ")");
    }
    // Opens a connection for the call, after the test has written its rows. Both bounds belong to
    // the window.
    std::optional<LiveSummary> summarize(std::int64_t start, std::int64_t end) {
        auto connection = this->connection();
        return summarize_live(connection, start, end);
    }
};

TEST_F(LiveSummaryTest, OnlyPushStreamsCountAndEverySnapshotDividesTheMean) {
    // The runs come in as r2, r1, r2, so the expected list shows both the sorting and the removal
    // of the duplicate.
    snapshot(1, "r2", 10);
    snapshot(2, "r1", 20);
    snapshot(3, "r2", 30);
    Stream push{.domain = "'cdn.test'", .retrans = "1.5", .stability = 90, .rtt = "10"};
    stream(1, push);
    stream(2, {.domain = "'cdn.test'", .kbps = 3000, .total_bytes = 5000, .retrans = "0.5", .stability = 80});
    // Averages 1500 but its upload-flagged row stays under 1000: not a push stream.
    stream(1, {.ip = "10.0.0.2", .kbps = 2200, .upload = false});
    // (2200 + 800) / 2 = 1500 looks fast enough, but the 2200 was received and the sent row is
    // only 800.
    stream(2, {.ip = "10.0.0.2", .kbps = 800});
    // Has an upload-flagged row of 1200 but averages 900: not a push stream.
    stream(1, {.ip = "10.0.0.3", .kbps = 1200});
    // (1200 + 600) / 2 = 900: one fast upload row does not make up for the low average.
    stream(3, {.ip = "10.0.0.3", .kbps = 600});

    auto summary = summarize(10, 30);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->snapshotsCount, 3u);
    EXPECT_EQ(summary->runIds, (std::vector<std::string>{"r1", "r2"}));
    // The push stream has 2000 and 3000 kbps in two snapshots and nothing in the third, which
    // still divides: 5000 / 3.
    EXPECT_EQ(summary->avgTotalBitrateKbps, 5000.0 / 3);
    EXPECT_EQ(summary->maxTotalBitrateKbps, 3000.0);
    EXPECT_EQ(summary->activeTargetMax, 1u);
    EXPECT_EQ(summary->streamCountMax, 1u);
    EXPECT_EQ(summary->tcpRetransMaxPct, 1.5);
    EXPECT_EQ(summary->udpLossMaxPct, std::nullopt);
    EXPECT_EQ(summary->stabilityMinPct, 80.0);
    EXPECT_EQ(summary->rttAvgMs, 10.0);
    // Counts the rows of push streams, not the streams: the one stream has two rows.
    EXPECT_EQ(summary->protocolDistribution, (std::vector<ProtocolCount>{{"RTMP", 2}}));
    ASSERT_EQ(summary->topStreams.size(), 1u);
    // Here the stream's own two rows divide, (2000 + 3000) / 2 = 2500. The bytes are a running
    // total, so 5000 is shown and not the sum of 6000; stability is the lowest value and
    // retransmission the highest.
    EXPECT_EQ(summary->topStreams[0], (StreamSummary{"cdn.test", "10.0.0.1", 1935, "RTMP", 2500, 5000, 1.5,
                                                     std::nullopt, 80, 10.0, std::nullopt, 2}));
    EXPECT_TRUE(summary->stutterEvents.empty());
}

TEST_F(LiveSummaryTest, ReceivedStreamsOnlyLeaveTheSnapshotsAndRunsAlone) {
    snapshot(1, "r", 10);
    stream(1, {.kbps = 5000, .upload = false});
    // Would pass as a push stream by flag and bitrate, so only its snapshot id keeps it out.
    stream(7, {.kbps = 5000});  // a stream of a snapshot outside the window
    auto summary = summarize(0, 100);
    ASSERT_TRUE(summary);
    // The snapshot and its run remain, the figures are 0 and the rest is empty or absent.
    EXPECT_EQ(*summary, (LiveSummary{1, {"r"}, 0, 0, 0, 0, {}, {}, {}, {}, {}, {}, {}, {}}));
    EXPECT_FALSE(summarize(11, 100)) << "no snapshot in the window: no summary";
}

TEST_F(LiveSummaryTest, StutterNeedsTwoSamplesUnderSeventyPercentOfTheBaseline) {
    // The baseline is 2000, so the limit is 1400. This stream stays under it for two samples in a
    // row, 1300 and 1200; the other dips once and recovers.
    const double drop[] = {2000, 2000, 2000, 2000, 2000, 1300, 1200, 2000};
    const double blip[] = {2000, 2000, 2000, 2000, 2000, 1300, 2000, 2000};
    for (int i = 0; i < 8; ++i) {
        // The seventh snapshot comes 500 ms late, so the duration of the event cannot be mistaken
        // for the regular spacing of 1000 ms.
        snapshot(i + 1, "r", 1000 * (i + 1) + (i == 6 ? 500 : 0));
        stream(i + 1, {.ip = "10.0.0.1", .kbps = drop[i], .total_bytes = 10 + i});
        stream(i + 1, {.ip = "10.0.0.2", .kbps = blip[i], .total_bytes = 20 + i});
    }
    auto summary = summarize(0, 10'000);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->stutterEvents.size(), 1u);
    // Starts at the first low sample, 6000, and ends at the last, 7500: 1500 ms. The lowest rate
    // of 1200 is a drop of (2000 - 1200) / 2000 = 40 %. Without a domain the stream goes by ip and
    // port.
    EXPECT_EQ(summary->stutterEvents[0], (StutterEvent{6000, "10.0.0.1:1935", 2000, 1200, 40, 1500}));
    ASSERT_EQ(summary->topStreams.size(), 2u);
    EXPECT_EQ(summary->topStreams[0].ip, "10.0.0.2");  // the larger total first
}

TEST_F(LiveSummaryTest, ADomainThatIsNotUtf8IsAbsentAndMakesItsOwnStream) {
    snapshot(1, "r", 10);
    snapshot(2, "r", 20);
    stream(1, {.domain = "CAST(X'FF' AS TEXT)"});
    // Same ip and port as the row before, so only the domain tells the two streams apart. The
    // larger total puts this one first.
    stream(2, {.domain = "'cdn.test'", .total_bytes = 9000});
    auto summary = summarize(0, 100);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->topStreams.size(), 2u);
    EXPECT_EQ(summary->topStreams[0].domain, "cdn.test");
    EXPECT_EQ(summary->topStreams[1].domain, std::nullopt);
}

// One stream key whose rows differ in protocol and in an empty against an absent domain: the stream shows
// its earliest row in time, though the store hands it over last.
TEST_F(LiveSummaryTest, AStreamShowsItsEarliestRowWhateverOrderTheRowsComeIn) {
    // Ids rise while times fall, which makes the row inserted last the earliest one.
    snapshot(1, "r", 30);
    snapshot(2, "r", 20);
    snapshot(3, "r", 10);
    stream(1, {.protocol = "RTMP"});
    stream(2, {.protocol = "QUIC"});
    stream(3, {.domain = "''", .protocol = "UDP"});
    auto summary = summarize(0, 100);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->topStreams.size(), 1u);
    const StreamSummary& stream = summary->topStreams[0];
    // The empty domain comes from the earliest row and must stay an empty string, distinct from an
    // absent one.
    EXPECT_EQ(stream.domain, std::optional<std::string>(""));
    EXPECT_EQ(stream.protocol, "UDP");
    EXPECT_EQ(stream.sampleCount, 3u);
    // The distribution goes by the protocol of the single rows, so one stream appears under three
    // protocols.
    EXPECT_EQ(summary->protocolDistribution,
              (std::vector<ProtocolCount>{{"RTMP", 1}, {"QUIC", 1}, {"UDP", 1}}));
}

TEST_F(LiveSummaryTest, AWindowWithMoreSnapshotsThanStatementParametersStillSeesItsStreams) {
    // A recursive query makes 40000 snapshots inside the database, with the id as the time. That
    // is more than the 32766 bound parameters SQLite takes in one statement by default.
    rows(
        "INSERT INTO live_snapshots(id, run_id, ts_ms, total_bitrate_kbps, active_target_count) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
        "SELECT i, 'r', i, 0, 0 FROM n");
    // One push row per snapshot, with the id as its byte total, so the total rises over time.
    rows(
        "INSERT INTO live_stream_metrics(snapshot_id, ip, port, protocol, bitrate_kbps, stability_pct, "
        "duration_secs, total_packets, total_bytes, is_upload) "
        "SELECT id, '10.0.0.1', 1935, 'RTMP', 3000, 95, 1, 1, id, 1 FROM live_snapshots");
    auto summary = summarize(1, 40000);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->snapshotsCount, 40000u);
    // Every snapshot divides this mean, so streams missed for a part of the snapshots would pull
    // it under 3000.
    EXPECT_EQ(summary->avgTotalBitrateKbps, 3000.0);
    ASSERT_EQ(summary->topStreams.size(), 1u);
    EXPECT_EQ(summary->topStreams[0].sampleCount, 40000u);
}

}  // namespace
}  // namespace pathlyra::ai::summary
