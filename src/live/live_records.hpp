/*
 * Holds the plain data structs of live capture, each followed by a json_record overload that ties
 * its members to JSON keys. An overload takes std::type_identity of its struct, so an unqualified
 * call finds it by argument-dependent lookup as long as both stay in this namespace. The key is a
 * string of its own: renaming a member does not rename the key, and a member without a field entry
 * is compared by operator== yet absent from the record. Snapshots nest stream rows, and the
 * endpoint report nests a socket breakdown and endpoints.
 */
#pragma once
// Records of live capture that the core returns to the interface, written with keys in declaration order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

// The figures of one stream in a snapshot. An empty optional means there is no figure, which is
// not the same as a figure of 0, so code that fills a row should leave tcpRetransPct or rttMs
// empty instead of writing 0 when there is nothing to report.
struct LiveStreamRow {
    std::optional<std::string> domain;
    std::string ip;
    std::uint16_t port = 0;
    std::string protocol;
    double bitrateKbps = 0;
    double downloadKbps = 0;
    std::optional<double> tcpRetransPct;
    std::optional<double> udpLossPct;
    double stabilityPct = 0;
    std::optional<double> rttMs;
    std::optional<double> jitterMs;
    double durationSecs = 0;
    std::uint64_t totalPackets = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t uploadBytes = 0;
    std::uint64_t downloadBytes = 0;
    bool isUpload = false;
    std::optional<std::string> processName;
    std::optional<std::string> region;
    // Doubles are compared exactly, so rows differ on the last bit of a rate, and a NaN makes a
    // row unequal even to itself.
    bool operator==(const LiveStreamRow&) const = default;
};

constexpr auto json_record(std::type_identity<LiveStreamRow>) {
    using namespace pathlyra::json;
    using R = LiveStreamRow;
    // The order of these entries sets the order of the keys, so a new member is entered here at
    // the place it has in the struct.
    return record<R>(
        "LiveStreamRow", field("domain", &R::domain), field("ip", &R::ip), field("port", &R::port),
        field("protocol", &R::protocol), field("bitrateKbps", &R::bitrateKbps),
        field("downloadKbps", &R::downloadKbps), field("tcpRetransPct", &R::tcpRetransPct),
        field("udpLossPct", &R::udpLossPct), field("stabilityPct", &R::stabilityPct),
        field("rttMs", &R::rttMs), field("jitterMs", &R::jitterMs), field("durationSecs", &R::durationSecs),
        field("totalPackets", &R::totalPackets), field("totalBytes", &R::totalBytes),
        field("uploadBytes", &R::uploadBytes), field("downloadBytes", &R::downloadBytes),
        field("isUpload", &R::isUpload), field("processName", &R::processName), field("region", &R::region));
}

struct LiveSnapshot {
    std::uint64_t timestampMs = 0;
    double totalBitrateKbps = 0;
    std::uint64_t activeTargetCount = 0;
    std::string captureStatus;
    std::vector<LiveStreamRow> streams;
    // Packets the capture itself lost since it started (not the line's loss).
    std::uint64_t droppedPackets = 0;
    // Why the history has not kept the run's snapshots since its last failed write; left out when it has.
    std::optional<std::string> notSaved;
    // Snapshots with the same rows in another order, or with timestamps 1 ms apart, are not equal,
    // so this does not tell whether the traffic changed.
    bool operator==(const LiveSnapshot&) const = default;
};

constexpr auto json_record(std::type_identity<LiveSnapshot>) {
    using namespace pathlyra::json;
    using R = LiveSnapshot;
    // Only notSaved is marked to be left out when empty. The optional members of LiveStreamRow
    // carry no such mark.
    return record<R>(
        "LiveSnapshot", field("timestampMs", &R::timestampMs),
        field("totalBitrateKbps", &R::totalBitrateKbps), field("activeTargetCount", &R::activeTargetCount),
        field("captureStatus", &R::captureStatus), field("streams", &R::streams),
        field("droppedPackets", &R::droppedPackets), field("notSaved", &R::notSaved).omitted_when_absent());
}

// The counts start at 0, so a preset that matched nothing and one whose counts were never filled
// in look alike.
struct PresetStatus {
    std::string id;
    bool enabled = false;
    std::string kind;
    std::uint64_t matchedProcessCount = 0;
    std::uint64_t discoveredIpCount = 0;
    std::uint64_t discoveredUdpPortCount = 0;
    bool operator==(const PresetStatus&) const = default;
};

constexpr auto json_record(std::type_identity<PresetStatus>) {
    using namespace pathlyra::json;
    using R = PresetStatus;
    return record<R>("PresetStatus", field("id", &R::id), field("enabled", &R::enabled),
                     field("kind", &R::kind), field("matchedProcessCount", &R::matchedProcessCount),
                     field("discoveredIpCount", &R::discoveredIpCount),
                     field("discoveredUdpPortCount", &R::discoveredUdpPortCount));
}

// A preset as list_platform_presets hands it out. Changing a record does not change the capture:
// build_capture_filter takes its clause from find_preset, and only for presets of the port kind.
struct PlatformPreset {
    std::string id;
    std::string displayName;
    std::string kind;
    std::vector<std::string> processNames;
    std::string bpfClause;
    bool operator==(const PlatformPreset&) const = default;
};

constexpr auto json_record(std::type_identity<PlatformPreset>) {
    using namespace pathlyra::json;
    using R = PlatformPreset;
    return record<R>("PlatformPreset", field("id", &R::id), field("displayName", &R::displayName),
                     field("kind", &R::kind), field("processNames", &R::processNames),
                     field("bpfClause", &R::bpfClause));
}

// A capture device as the interface sees it: [name, description or null].
using CaptureDevicePair = std::pair<std::string, std::optional<std::string>>;

// One remote end of a socket, together with the process it belongs to. A process may have several,
// so pid alone does not identify an entry.
struct ProcessEndpoint {
    std::uint32_t pid = 0;
    std::string processName;
    std::string remoteIp;
    std::uint16_t remotePort = 0;
    std::string protocol;
    std::optional<std::string> state;
    bool operator==(const ProcessEndpoint&) const = default;
};

constexpr auto json_record(std::type_identity<ProcessEndpoint>) {
    using namespace pathlyra::json;
    using R = ProcessEndpoint;
    return record<R>("ProcessEndpoint", field("pid", &R::pid), field("processName", &R::processName),
                     field("remoteIp", &R::remoteIp), field("remotePort", &R::remotePort),
                     field("protocol", &R::protocol), field("state", &R::state));
}

// Counts with sample lists beside them. Nothing in the type ties the two together, so take a total
// from its counter and not from the length of a list.
struct SocketBreakdown {
    std::uint64_t tcpTotal = 0;
    std::uint64_t udpTotal = 0;
    std::vector<std::uint16_t> sampleUdpLocalPorts;
    std::map<std::string, std::uint64_t> tcpByState;  // a sorted map: keys come out in byte order
    std::uint64_t tcpEstablishedNonRoutable = 0;
    std::vector<std::string> sampleNonRoutableRemotes;
    std::vector<std::string> sampleRoutableRemotes;
    // The map compares equal whatever order its states were added in, while the sample lists have
    // to match element by element.
    bool operator==(const SocketBreakdown&) const = default;
};

constexpr auto json_record(std::type_identity<SocketBreakdown>) {
    using namespace pathlyra::json;
    using R = SocketBreakdown;
    return record<R>("SocketBreakdown", field("tcpTotal", &R::tcpTotal), field("udpTotal", &R::udpTotal),
                     field("sampleUdpLocalPorts", &R::sampleUdpLocalPorts),
                     field("tcpByState", &R::tcpByState),
                     field("tcpEstablishedNonRoutable", &R::tcpEstablishedNonRoutable),
                     field("sampleNonRoutableRemotes", &R::sampleNonRoutableRemotes),
                     field("sampleRoutableRemotes", &R::sampleRoutableRemotes));
}

// The breakdown is held by value, so a report has one even when no process matched: its counts are
// then 0 and its lists empty unless something fills them.
struct EndpointDebugReport {
    std::vector<std::pair<std::uint32_t, std::string>> matchedProcesses;  // [pid, name]
    std::uint64_t totalSocketsScanned = 0;
    std::uint64_t socketsWithPid = 0;
    std::uint64_t socketsOwnedByMatched = 0;
    SocketBreakdown ownedBreakdown;
    std::vector<ProcessEndpoint> endpoints;
    bool operator==(const EndpointDebugReport&) const = default;
};

constexpr auto json_record(std::type_identity<EndpointDebugReport>) {
    using namespace pathlyra::json;
    using R = EndpointDebugReport;
    // This list names the outer keys only. ownedBreakdown and the elements of endpoints have
    // json_record overloads of their own above, and a change to their keys belongs there.
    return record<R>("EndpointDebugReport", field("matchedProcesses", &R::matchedProcesses),
                     field("totalSocketsScanned", &R::totalSocketsScanned),
                     field("socketsWithPid", &R::socketsWithPid),
                     field("socketsOwnedByMatched", &R::socketsOwnedByMatched),
                     field("ownedBreakdown", &R::ownedBreakdown), field("endpoints", &R::endpoints));
}

}  // namespace pathlyra::records
