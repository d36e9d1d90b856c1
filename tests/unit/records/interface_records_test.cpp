/*
 * Pins the JSON of the live capture, host, repair and token records. Two helpers build the larger
 * samples, and one table sends every sample through the shared round-trip check, so a renamed key,
 * a changed key order or a different number format fails here. The later tests cover what the
 * table does not show: device pairs written as arrays, the different key order and float digits of
 * the JSON value form, and the refusal of a token with a member missing. Key style differs between
 * records, camelCase in some and snake_case in others, and has to be kept as it is.
 */
#include <gtest/gtest.h>

#include "ai/service/token_records.hpp"
#include "core/json/json.hpp"
#include "host/host_records.hpp"
#include "live/live_records.hpp"
#include "record_round_trip.hpp"
#include "repair/repair_records.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;

// domain, udpLossPct, jitterMs and region are left unset, so this row shows that an absent
// optional is written as an explicit null and reads back as absent. isUpload is not set either and
// appears as false, its default.
LiveStreamRow stream_without_domain() {
    return LiveStreamRow{.ip = "10.0.0.2",
                         .port = 443,
                         .protocol = "tcp",
                         .bitrateKbps = 1500.5,
                         .downloadKbps = 1200,
                         .tcpRetransPct = 0.5,
                         .stabilityPct = 99,
                         .rttMs = 12.25,
                         .durationSecs = 30,
                         .totalPackets = 1000,
                         .totalBytes = 2000000,
                         .uploadBytes = 300,
                         .downloadBytes = 1999700,
                         .processName = "obs64"};
}

// The counts agree with each other: one LISTEN and three ESTABLISHED make tcpTotal 4, and the two
// sampled ports match udpTotal 2. tcpByState is filled with LISTEN first, yet the expected text
// has ESTABLISHED first, so the states are written in key order and not in the order they were
// inserted.
SocketBreakdown breakdown() {
    return SocketBreakdown{.tcpTotal = 4,
                           .udpTotal = 2,
                           .sampleUdpLocalPorts = {5353, 9000},
                           .tcpByState = {{"LISTEN", 1}, {"ESTABLISHED", 3}},
                           .tcpEstablishedNonRoutable = 1,
                           .sampleNonRoutableRemotes = {"192.168.1.1:80"},
                           .sampleRoutableRemotes = {}};
}

// The expected strings are compared character by character, so the order of keys in each one is
// part of the check. When a member is added to one of these records, its text here must gain the
// key at the place where it is written, even if the sample leaves the member at its default.
TEST(InterfaceRecords, RoundTrip) {
    // Several samples sit at the edge of a number type. received_bytes is 18446744073709551615,
    // the largest unsigned 64-bit value, which a double or a signed integer could not hold
    // exactly. The token id of -1 needs a signed type. Floating-point members keep a fraction, so
    // downloadKbps 1200 becomes 1200.0, while the integer totalPackets stays 1000.
    // Single-precision values are written with their shortest digits, 0.1 and 99.9. A matched
    // process is a pair and becomes the array [1234,"obs64"], and the udp endpoint without a state
    // gets null.
    pathlyra::testing::RoundTripTable<LiveStreamRow, LiveSnapshot, PresetStatus, PlatformPreset,
                                      EndpointDebugReport, ResourceSnapshot, InterfaceCounters,
                                      ActiveNetworkInfo, FixAction, TokenResponse>
        table = {
            {stream_without_domain(),
             R"({"domain":null,"ip":"10.0.0.2","port":443,"protocol":"tcp","bitrateKbps":1500.5,)"
             R"("downloadKbps":1200.0,"tcpRetransPct":0.5,"udpLossPct":null,"stabilityPct":99.0,"rttMs":12.25,)"
             R"("jitterMs":null,"durationSecs":30.0,"totalPackets":1000,"totalBytes":2000000,"uploadBytes":300,)"
             R"("downloadBytes":1999700,"isUpload":false,"processName":"obs64","region":null})"},
            {LiveSnapshot{.timestampMs = 1700000000000,
                          .totalBitrateKbps = 0,
                          .activeTargetCount = 0,
                          .captureStatus = "抓包中",
                          .streams = {},
                          .droppedPackets = 12},
             R"({"timestampMs":1700000000000,"totalBitrateKbps":0.0,"activeTargetCount":0,)"
             R"("captureStatus":"抓包中","streams":[],"droppedPackets":12})"},
            {PresetStatus{.id = "douyin",
                          .enabled = true,
                          .kind = "process",
                          .matchedProcessCount = 2,
                          .discoveredIpCount = 5,
                          .discoveredUdpPortCount = 1},
             R"({"id":"douyin","enabled":true,"kind":"process","matchedProcessCount":2,"discoveredIpCount":5,)"
             R"("discoveredUdpPortCount":1})"},
            {PlatformPreset{.id = "obs",
                            .displayName = "OBS",
                            .kind = "process",
                            .processNames = {"obs64.exe", "obs32.exe"},
                            .bpfClause = "tcp port 1935"},
             R"({"id":"obs","displayName":"OBS","kind":"process","processNames":["obs64.exe","obs32.exe"],)"
             R"("bpfClause":"tcp port 1935"})"},
            {EndpointDebugReport{.matchedProcesses = {{1234, "obs64"}},
                                 .totalSocketsScanned = 40,
                                 .socketsWithPid = 38,
                                 .socketsOwnedByMatched = 6,
                                 .ownedBreakdown = breakdown(),
                                 .endpoints = {{.pid = 1234,
                                                .processName = "obs64",
                                                .remoteIp = "203.0.113.9",
                                                .remotePort = 1935,
                                                .protocol = "tcp",
                                                .state = "ESTABLISHED"},
                                               {.pid = 1234,
                                                .processName = "obs64",
                                                .remoteIp = "203.0.113.10",
                                                .remotePort = 9000,
                                                .protocol = "udp"}}},
             R"({"matchedProcesses":[[1234,"obs64"]],"totalSocketsScanned":40,"socketsWithPid":38,)"
             R"("socketsOwnedByMatched":6,"ownedBreakdown":{"tcpTotal":4,"udpTotal":2,)"
             R"("sampleUdpLocalPorts":[5353,9000],"tcpByState":{"ESTABLISHED":3,"LISTEN":1},)"
             R"("tcpEstablishedNonRoutable":1,"sampleNonRoutableRemotes":["192.168.1.1:80"],)"
             R"("sampleRoutableRemotes":[]},"endpoints":[{"pid":1234,"processName":"obs64",)"
             R"("remoteIp":"203.0.113.9","remotePort":1935,"protocol":"tcp","state":"ESTABLISHED"},)"
             R"({"pid":1234,"processName":"obs64","remoteIp":"203.0.113.10","remotePort":9000,)"
             R"("protocol":"udp","state":null}]})"},
            {ResourceSnapshot{
                 .cpu_overall_pct = 12.5f,
                 .cpu_per_core_pct = {0.1f, 99.9f},
                 .memory_total_mb = 16384,
                 .memory_used_mb = 8000,
                 .memory_available_mb = 8384,
                 .swap_total_mb = 2048,
                 .swap_used_mb = 0,
                 .disk_total_gb = 512,
                 .disk_used_gb = 100.25,
                 .net_rx_bytes_per_sec = 1000,
                 .net_tx_bytes_per_sec = 20,
                 .cpu_top = {{.name = "chrome", .pid = 42, .cpu_usage = 30.1f, .memory_mb = 900}},
                 .memory_top = {},
                 .gpu = GpuUsage{40},
                 .timestamp_ms = 1700000000123},
             R"({"cpu_overall_pct":12.5,"cpu_per_core_pct":[0.1,99.9],"memory_total_mb":16384,)"
             R"("memory_used_mb":8000,"memory_available_mb":8384,"swap_total_mb":2048,"swap_used_mb":0,)"
             R"("disk_total_gb":512.0,"disk_used_gb":100.25,"disk_active_pct":null,"net_rx_bytes_per_sec":1000,)"
             R"("net_tx_bytes_per_sec":20,"cpu_top":[{"name":"chrome","pid":42,"cpu_usage":30.1,"memory_mb":900}],)"
             R"("memory_top":[],"gpu":{"utilization_pct":40},"timestamp_ms":1700000000123})"},
            {InterfaceCounters{
                 .name = "eth0", .received_bytes = 18446744073709551615u, .transmitted_bytes = 0},
             R"({"name":"eth0","received_bytes":18446744073709551615,"transmitted_bytes":0})"},
            {ActiveNetworkInfo{.activeInterfaceName = "wlan0",
                               .activeInterfaceType = "wifi",
                               .defaultRouteInterfaceName = "wlan0",
                               .defaultRouteInterfaceType = "wifi",
                               .dualConnected = false,
                               .accessLabel = "无线",
                               .interfaces = {{.name = "wlan0",
                                               .interfaceType = "wifi",
                                               .ipv4 = "192.168.1.20",
                                               .gateway = "192.168.1.1",
                                               .isDefaultRoute = true,
                                               .signalQualityPct = 80,
                                               .signalDbm = -60,
                                               .signalRestricted = false}}},
             R"({"activeInterfaceName":"wlan0","activeInterfaceType":"wifi","defaultRouteInterfaceName":"wlan0",)"
             R"("defaultRouteInterfaceType":"wifi","dualConnected":false,"accessLabel":"无线","interfaces":[)"
             R"({"name":"wlan0","interfaceType":"wifi","ipv4":"192.168.1.20","gateway":"192.168.1.1",)"
             R"("isDefaultRoute":true,"signalQualityPct":80,"signalDbm":-60,"signalRestricted":false,)"
             R"("linkSpeedMbps":null}]})"},
            {FixAction{.action_id = "flush_dns",
                       .title = "刷新 DNS",
                       .description = "d",
                       .risk_level = "low",
                       .requires_admin = true,
                       .requires_confirmation = false,
                       .category = "dns",
                       .prechecks = {"a"},
                       .postchecks = {},
                       .rollback_hint = ""},
             R"({"action_id":"flush_dns","title":"刷新 DNS","description":"d","risk_level":"low",)"
             R"("requires_admin":true,"requires_confirmation":false,"category":"dns","prechecks":["a"],)"
             R"("postchecks":[],"rollback_hint":""})"},
            {TokenResponse{.name = "staff", .key = "k", .id = -1, .expires_at = 1700000000},
             R"({"name":"staff","key":"k","id":-1,"expires_at":1700000000})"},
        };
    // Each record is read back from its text, from its JSON value and from that value dumped as
    // text. The dumped text can differ from the table's string, so it is compared as a record. For
    // the singles this works because 99.9f widened to a double narrows back to the same float.
    pathlyra::testing::expect_round_trips(table);
}

TEST(InterfaceRecords, CaptureDevicesAreTwoElementArrays) {
    // The second device has no description. Its array still has two elements, with null in second
    // place, so a reader can index both positions without checking the length.
    std::vector<CaptureDevicePair> devices = {{"eth0", "Intel Ethernet"}, {"any", std::nullopt}};
    EXPECT_EQ(json::to_text(devices), R"([["eth0","Intel Ethernet"],["any",null]])");
    EXPECT_EQ(json::to_text(std::vector<CaptureDevicePair>{}), "[]");
}

// The value form is not the same as the text form. Text keeps the record's own key order and the
// short digits of a float; a JSON value sorts its keys and stores numbers as doubles. Code that
// compares or displays dumped values has to expect this second form.
TEST(InterfaceRecords, ResourceSnapshotAsValueOrdersKeysAndWidensSingles) {
    // Members not named here keep their defaults, which the expected text spells out: integer
    // counts as 0, disk sizes as 0.0, memory_top as an empty list, and disk_active_pct and gpu as
    // null.
    ResourceSnapshot snapshot{.cpu_overall_pct = 0.1f,
                              .cpu_per_core_pct = {0.1f},
                              .cpu_top = {{.name = "a", .pid = 1, .cpu_usage = 12.3f, .memory_mb = 5}},
                              .timestamp_ms = 7};
    // The nearest single to 0.1 is slightly larger than 0.1, and widening keeps that error, so
    // 0.1f is dumped as 0.10000000149011612; in the same way 12.3f gives 12.300000190734863.
    // Sorting also applies inside nested records: the cpu_top entry starts with cpu_usage and ends
    // with pid, although it is declared starting with name.
    EXPECT_EQ(json::dump(json::to_value(snapshot)),
              R"({"cpu_overall_pct":0.10000000149011612,"cpu_per_core_pct":[0.10000000149011612],)"
              R"("cpu_top":[{"cpu_usage":12.300000190734863,"memory_mb":5,"name":"a","pid":1}],)"
              R"("disk_active_pct":null,"disk_total_gb":0.0,"disk_used_gb":0.0,"gpu":null,)"
              R"("memory_available_mb":0,"memory_top":[],"memory_total_mb":0,"memory_used_mb":0,)"
              R"("net_rx_bytes_per_sec":0,"net_tx_bytes_per_sec":0,"swap_total_mb":0,"swap_used_mb":0,)"
              R"("timestamp_ms":7})");
}

// A token reply without expires_at must fail to read and not fall back to a default, since 0 would
// look like a real expiry time to the caller.
TEST(InterfaceRecords, TokenResponseRequiresEveryMember) {
    auto token = json::from_text<TokenResponse>(R"({"name":"n","key":"k","id":1})");
    ASSERT_FALSE(token);
    // Column 29 is the closing brace: the reader learns that a member is missing when the object
    // ends.
    EXPECT_EQ(token.error(), "missing field `expires_at` at line 1 column 29");
}

}  // namespace
