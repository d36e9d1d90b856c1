/*
 * Pins the JSON form of the records that make up a network summary, and the text key that names a
 * stream. Each record type is checked against its exact text, then two are turned into values to
 * show the key order and the number widening, and last the key is built with and without a domain.
 * Readers of these texts depend on the member names and on null standing for a missing figure, so
 * a renamed or dropped member fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ai/summary/summary_records.hpp"
#include "core/json/json.hpp"
#include "record_round_trip.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;
using json::Json;

// Missing figures are written as null, not left out, so each record has the same members every
// time. Whole numbers in floating-point members keep a fraction, as in 3000.0, while counts and
// times are plain integers.
TEST(AiSummaryRecords, RoundTrip) {
    // The rows also cover the edges: a total of -1 bytes, the smallest signed 64-bit time, and
    // samples that are an object, a null and an empty array. The stutter row needs the x delimiter
    // in its raw string, because the stream key ends in a parenthesis followed by a quote, which
    // would otherwise close the literal.
    pathlyra::testing::RoundTripTable<ProcessEntry, StreamSummary, TraceTargetSummary, SiteLatency, TraceRun,
                                      OpticalSample, StutterEvent, ProtocolCount, Anomaly>
        table = {
            {ProcessEntry{.name = "obs64", .pid = 4242, .cpuPct = 12.5f, .memoryMb = 512},
             R"({"name":"obs64","pid":4242,"cpuPct":12.5,"memoryMb":512})"},
            {StreamSummary{.ip = "203.0.113.9",
                           .port = 1935,
                           .protocol = "tcp",
                           .avgBitrateKbps = 3000,
                           .totalBytes = -1,
                           .tcpRetransMaxPct = 1.5,
                           .stabilityMinPct = 97.5,
                           .sampleCount = 12},
             R"({"domain":null,"ip":"203.0.113.9","port":1935,"protocol":"tcp","avgBitrateKbps":3000.0,)"
             R"("totalBytes":-1,"tcpRetransMaxPct":1.5,"udpLossMaxPct":null,"stabilityMinPct":97.5,)"
             R"("rttAvgMs":null,"jitterAvgMs":null,"sampleCount":12})"},
            {TraceTargetSummary{.target = "example.com",
                                .runCount = 3,
                                .fastCount = 2,
                                .preciseCount = 1,
                                .avgQualityScore = 88.5,
                                .lastTotalHops = 11,
                                .lastReached = true,
                                .lastTsMs = 1700000000000,
                                .lastMode = "fast"},
             R"({"target":"example.com","runCount":3,"fastCount":2,"preciseCount":1,"avgQualityScore":88.5,)"
             R"("minQualityScore":null,"lastTotalHops":11,"lastReached":true,"lastTsMs":1700000000000,)"
             R"("lastMode":"fast"})"},
            {SiteLatency{.site = "百度",
                         .avgMs = 20.5,
                         .p95Ms = 30,
                         .maxMs = 41,
                         .lossPct = 0,
                         .jitterMs = 2.25,
                         .sampleCount = 10,
                         .dnsAvgMs = 3},
             R"({"site":"百度","avgMs":20.5,"p95Ms":30.0,"maxMs":41.0,"lossPct":0.0,"jitterMs":2.25,)"
             R"("sampleCount":10,"dnsAvgMs":3.0})"},
            {TraceRun{.mode = "precise", .target = "t", .tsMs = 5, .reached = false},
             R"({"mode":"precise","target":"t","tsMs":5,"totalHops":null,"reached":false,"qualityScore":null})"},
            {OpticalSample{.tsMs = 9, .status = "normal", .powerRx = -18.25, .rateDownMbps = 1000},
             R"({"tsMs":9,"status":"normal","powerRx":-18.25,"powerTx":null,"attenUp":null,"attenDown":null,)"
             R"("rateDownMbps":1000.0,"rateUpMbps":null})"},
            {StutterEvent{.tsMs = std::numeric_limits<std::int64_t>::min(),
                          .streamKey = "cdn.example (203.0.113.9:1935)",
                          .baselineKbps = 3000,
                          .droppedToKbps = 600,
                          .dropPct = 80,
                          .durationMs = 4000},
             R"x({"tsMs":-9223372036854775808,"streamKey":"cdn.example (203.0.113.9:1935)","baselineKbps":3000.0,)x"
             R"("droppedToKbps":600.0,"dropPct":80.0,"durationMs":4000})"},
            {ProtocolCount{"udp", 4}, R"({"protocol":"udp","count":4})"},
            {Anomaly{.id = "a1",
                     .type = "latency_spike",
                     .startMs = 1,
                     .endMs = 2,
                     .durationHuman = "1秒",
                     .severity = "high",
                     .description = "d",
                     .detailedSamples = {Json{{"ms", 300}}, Json(nullptr), Json::array()},
                     .correlatedWith = {"a2"},
                     .correlatedProcesses = std::vector<std::string>{}},
             R"({"id":"a1","type":"latency_spike","startMs":1,"endMs":2,"durationHuman":"1秒","severity":"high",)"
             R"("description":"d","detailedSamples":[{"ms":300},null,[]],"correlatedWith":["a2"],)"
             R"("correlatedProcesses":[]})"},
        };
    pathlyra::testing::expect_round_trips(table);
}

TEST(AiSummaryRecords, AsValueOrdersKeysByBytesAndWidensSingles) {
    // 12.3 has no exact binary form. As a single it is slightly more than 12.3, and widening it to
    // double makes the surplus visible as 12.300000190734863. The round trip above avoids this
    // with 12.5, which is exact.
    std::vector<ProcessEntry> top = {{.name = "chrome", .pid = 7, .cpuPct = 12.3f, .memoryMb = 900}};
    EXPECT_EQ(json::dump(json::to_value(top)),
              R"([{"cpuPct":12.300000190734863,"memoryMb":900,"name":"chrome","pid":7}])");
    // Shows what a record filled in only by its id looks like: strings are empty, times are 0 and
    // the two lists are [], but correlatedProcesses is null, since it is optional and can tell
    // "not known" from "none".
    Anomaly anomaly{.id = "x"};
    EXPECT_EQ(json::dump(json::to_value(anomaly)),
              R"({"correlatedProcesses":null,"correlatedWith":[],"description":"","detailedSamples":[],)"
              R"("durationHuman":"","endMs":0,"id":"x","severity":"","startMs":0,"type":""})");
}

// The key is the address and port, put in parentheses after the domain if there is one. An empty
// domain must give the same key as a missing one, otherwise one stream could appear under two
// names.
TEST(AiSummaryRecords, StreamKeyNamesDomainOnlyWhenPresent) {
    struct Case {
        std::optional<std::string> domain;
        // A view is enough here, as the keys are string literals that outlive the table.
        std::string_view key;
    };
    const Case cases[] = {
        {"cdn.example", "cdn.example (203.0.113.9:1935)"},
        {"", "203.0.113.9:1935"},
        {std::nullopt, "203.0.113.9:1935"},
    };
    for (const auto& c : cases) {
        // This form takes address, port and domain from the record; the other members keep their
        // defaults and have no part in the key.
        EXPECT_EQ(stream_key(StreamSummary{.domain = c.domain, .ip = "203.0.113.9", .port = 1935}), c.key);
    }
    // The second form takes the parts directly. An IPv6 address gets no brackets, so the port is
    // whatever follows the last colon, and a port of 0 is written out like any other.
    EXPECT_EQ(stream_key(std::nullopt, "2001:db8::1", 0), "2001:db8::1:0");
}

}  // namespace
