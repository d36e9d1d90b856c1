/*
 * Plain data records, each paired with a constexpr json_record overload that lists its keys beside
 * pointers to its members. Nothing is computed or checked here: whoever fills a record is
 * responsible for totals, counts and labels agreeing with the lists next to them. Larger records
 * nest smaller ones, as LiveSnapshot does with LiveStreamRow, so the inner types are declared
 * first. A new member has to be added in two places, the struct and its field list; the defaulted
 * comparison picks it up by itself, but the written text does not.
 */
#pragma once
// Records the core returns to the interface as command results. They are written as text, keys in
// declaration order; ResourceSnapshot is also converted to a JSON value for the resource skill.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

// One stream's figures, with units in the member names: Kbps for rates, Pct for percentages, Ms
// and Secs for times. The plain numbers start at 0, so an unfilled one looks the same as a
// measured zero; only the optional members can say that there is no value.
struct LiveStreamRow {
    // Empty when no name is known for the address; ip is a plain member, so the row still has its
    // address to show.
    std::optional<std::string> domain;
    std::string ip;
    std::uint16_t port = 0;
    std::string protocol;
    double bitrateKbps = 0;
    double downloadKbps = 0;
    // An empty value and 0 compare as different: no figure at all is not the same as a figure of
    // no loss.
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
    // Compares every member, the floating-point ones exactly. A NaN in any of them makes a row
    // unequal even to its own copy, so a search for changed rows would report it each time.
    bool operator==(const LiveStreamRow&) const = default;
};

// The std::type_identity argument carries only the type, so the description can be had without
// building a record. It also brings this namespace into argument-dependent lookup, which is how
// generic code elsewhere can find the overload for a type; an overload moved to an unrelated
// namespace would no longer be found that way.
constexpr auto json_record(std::type_identity<LiveStreamRow>) {
    using namespace pathlyra::json;
    using R = LiveStreamRow;
    // The strings are the keys as written out, and the compiler does not compare them with the
    // member names. Renaming a member alone keeps the output as it was, while changing a string
    // changes what readers of the output must look for. Keep the list in declaration order.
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

// A set of stream rows with totals for one moment. activeTargetCount is a stored number, not
// streams.size(), and totalBitrateKbps is not summed from the rows here, so code that filters
// streams must update both itself if they are meant to agree.
struct LiveSnapshot {
    std::uint64_t timestampMs = 0;
    double totalBitrateKbps = 0;
    std::uint64_t activeTargetCount = 0;
    std::string captureStatus;
    std::vector<LiveStreamRow> streams;
    // timestampMs takes part, so two snapshots with identical rows but different times are
    // unequal.
    bool operator==(const LiveSnapshot&) const = default;
};

constexpr auto json_record(std::type_identity<LiveSnapshot>) {
    using namespace pathlyra::json;
    using R = LiveSnapshot;
    return record<R>("LiveSnapshot", field("timestampMs", &R::timestampMs),
                     field("totalBitrateKbps", &R::totalBitrateKbps),
                     field("activeTargetCount", &R::activeTargetCount),
                     field("captureStatus", &R::captureStatus), field("streams", &R::streams));
}

// Carries counts only, not the processes, addresses or ports counted. Its id has the same type as
// PlatformPreset::id, but nothing here checks that a preset with that id exists.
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

// bpfClause is held as text and is not compiled or checked here, so a malformed clause would only
// show up where it is used. The order of processNames counts in comparison: the same names in
// another order make a different preset.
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

struct ProcessEndpoint {
    std::uint32_t pid = 0;
    std::string processName;
    std::string remoteIp;
    std::uint16_t remotePort = 0;
    std::string protocol;
    // Optional because a protocol such as UDP has no connection state to give.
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

// Socket totals with sample lists beside them. The samples are not tied to the totals and no size
// limit is set here, so a list's length must not be read as a count.
struct SocketBreakdown {
    std::uint64_t tcpTotal = 0;
    std::uint64_t udpTotal = 0;
    std::vector<std::uint16_t> sampleUdpLocalPorts;
    // A state that is absent and one stored with 0 are different maps: {} does not equal
    // {"LISTEN": 0}. Reading with operator[] would insert such a zero and add a key to the output.
    std::map<std::string, std::uint64_t> tcpByState;  // a sorted map: keys come out in byte order
    std::uint64_t tcpEstablishedNonRoutable = 0;
    std::vector<std::string> sampleNonRoutableRemotes;
    std::vector<std::string> sampleRoutableRemotes;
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

struct EndpointDebugReport {
    // A vector of pairs rather than a map keeps the order in which the processes were added and
    // lets several pids share one name.
    std::vector<std::pair<std::uint32_t, std::string>> matchedProcesses;  // [pid, name]
    std::uint64_t totalSocketsScanned = 0;
    std::uint64_t socketsWithPid = 0;
    std::uint64_t socketsOwnedByMatched = 0;
    // Held by value, so it is present even when no socket was counted, then with zero totals and
    // empty lists.
    SocketBreakdown ownedBreakdown;
    std::vector<ProcessEndpoint> endpoints;
    bool operator==(const EndpointDebugReport&) const = default;
};

constexpr auto json_record(std::type_identity<EndpointDebugReport>) {
    using namespace pathlyra::json;
    using R = EndpointDebugReport;
    return record<R>("EndpointDebugReport", field("matchedProcesses", &R::matchedProcesses),
                     field("totalSocketsScanned", &R::totalSocketsScanned),
                     field("socketsWithPid", &R::socketsWithPid),
                     field("socketsOwnedByMatched", &R::socketsOwnedByMatched),
                     field("ownedBreakdown", &R::ownedBreakdown), field("endpoints", &R::endpoints));
}

// Serves both top lists of ResourceSnapshot, so one process may appear in each as two separate
// copies; changing one leaves the other as it was.
struct ProcessUsage {
    std::string name;
    std::uint32_t pid = 0;
    float cpu_usage = 0;
    std::uint64_t memory_mb = 0;
    bool operator==(const ProcessUsage&) const = default;
};

constexpr auto json_record(std::type_identity<ProcessUsage>) {
    using namespace pathlyra::json;
    using R = ProcessUsage;
    return record<R>("ProcessUsage", field("name", &R::name), field("pid", &R::pid),
                     field("cpu_usage", &R::cpu_usage), field("memory_mb", &R::memory_mb));
}

// A struct around a single number, so that ResourceSnapshot::gpu can be empty when there is no
// reading, which differs from a GPU at 0 percent, and so that the figure has a key of its own.
struct GpuUsage {
    std::uint32_t utilization_pct = 0;
    bool operator==(const GpuUsage&) const = default;
};

constexpr auto json_record(std::type_identity<GpuUsage>) {
    using namespace pathlyra::json;
    return record<GpuUsage>("GpuUsage", field("utilization_pct", &GpuUsage::utilization_pct));
}

// Machine-wide figures at one moment. Used and available memory are stored separately, and neither
// is derived from the other or from the total here. The disk sizes are in gigabytes as double,
// whereas memory and swap are whole megabytes, so the two cannot be compared without conversion.
struct ResourceSnapshot {
    float cpu_overall_pct = 0;
    // The position in the vector is all that identifies a core; dropping or sorting entries loses
    // that link.
    std::vector<float> cpu_per_core_pct;
    std::uint64_t memory_total_mb = 0;
    std::uint64_t memory_used_mb = 0;
    std::uint64_t memory_available_mb = 0;
    std::uint64_t swap_total_mb = 0;
    std::uint64_t swap_used_mb = 0;
    double disk_total_gb = 0;
    double disk_used_gb = 0;
    std::optional<std::uint32_t> disk_active_pct;
    std::uint64_t net_rx_bytes_per_sec = 0;
    std::uint64_t net_tx_bytes_per_sec = 0;
    std::vector<ProcessUsage> cpu_top;
    std::vector<ProcessUsage> memory_top;
    std::optional<GpuUsage> gpu;
    std::uint64_t timestamp_ms = 0;
    bool operator==(const ResourceSnapshot&) const = default;
};

constexpr auto json_record(std::type_identity<ResourceSnapshot>) {
    using namespace pathlyra::json;
    using R = ResourceSnapshot;
    // These keys reach two readers, the interface's text and the resource skill's JSON value, so a
    // changed string affects both.
    return record<R>(
        "ResourceSnapshot", field("cpu_overall_pct", &R::cpu_overall_pct),
        field("cpu_per_core_pct", &R::cpu_per_core_pct), field("memory_total_mb", &R::memory_total_mb),
        field("memory_used_mb", &R::memory_used_mb), field("memory_available_mb", &R::memory_available_mb),
        field("swap_total_mb", &R::swap_total_mb), field("swap_used_mb", &R::swap_used_mb),
        field("disk_total_gb", &R::disk_total_gb), field("disk_used_gb", &R::disk_used_gb),
        field("disk_active_pct", &R::disk_active_pct),
        field("net_rx_bytes_per_sec", &R::net_rx_bytes_per_sec),
        field("net_tx_bytes_per_sec", &R::net_tx_bytes_per_sec), field("cpu_top", &R::cpu_top),
        field("memory_top", &R::memory_top), field("gpu", &R::gpu), field("timestamp_ms", &R::timestamp_ms));
}

// Byte totals without a time, so a rate needs two readings and the interval between them. If the
// counter restarted in between, subtracting the larger earlier value wraps around in unsigned
// arithmetic; compare the two before subtracting.
struct InterfaceCounters {
    std::string name;
    // 64 bits wide because 32 would run out after 4 GiB, about 34 seconds at a full 1 Gbit/s.
    std::uint64_t received_bytes = 0;
    std::uint64_t transmitted_bytes = 0;
    bool operator==(const InterfaceCounters&) const = default;
};

constexpr auto json_record(std::type_identity<InterfaceCounters>) {
    using namespace pathlyra::json;
    using R = InterfaceCounters;
    return record<R>("InterfaceCounters", field("name", &R::name),
                     field("received_bytes", &R::received_bytes),
                     field("transmitted_bytes", &R::transmitted_bytes));
}

// The plain strings have no separate mark for a missing value: an unfilled ipv4 or gateway is the
// empty string.
struct NetworkInterfaceInfo {
    std::string name;
    std::string interfaceType;
    std::string ipv4;
    std::string gateway;
    bool isDefaultRoute = false;
    std::optional<std::uint32_t> signalQualityPct;
    // Signed, since radio signal levels in dBm are normally negative, such as -60.
    std::optional<std::int32_t> signalDbm;
    // A flag of its own, because an empty signal value does not tell why it is empty.
    bool signalRestricted = false;
    std::optional<std::uint64_t> linkSpeedMbps;
    bool operator==(const NetworkInterfaceInfo&) const = default;
};

constexpr auto json_record(std::type_identity<NetworkInterfaceInfo>) {
    using namespace pathlyra::json;
    using R = NetworkInterfaceInfo;
    return record<R>(
        "NetworkInterfaceInfo", field("name", &R::name), field("interfaceType", &R::interfaceType),
        field("ipv4", &R::ipv4), field("gateway", &R::gateway), field("isDefaultRoute", &R::isDefaultRoute),
        field("signalQualityPct", &R::signalQualityPct), field("signalDbm", &R::signalDbm),
        field("signalRestricted", &R::signalRestricted), field("linkSpeedMbps", &R::linkSpeedMbps));
}

// The active interface and the default route's interface are kept apart, so they may differ. Both
// are given by name, not by a position in interfaces, and nothing here makes sure that an entry
// with that name exists. dualConnected and accessLabel are likewise stored, not worked out from
// the list.
struct ActiveNetworkInfo {
    std::string activeInterfaceName;
    std::string activeInterfaceType;
    std::string defaultRouteInterfaceName;
    std::string defaultRouteInterfaceType;
    bool dualConnected = false;
    std::string accessLabel;
    std::vector<NetworkInterfaceInfo> interfaces;
    bool operator==(const ActiveNetworkInfo&) const = default;
};

constexpr auto json_record(std::type_identity<ActiveNetworkInfo>) {
    using namespace pathlyra::json;
    using R = ActiveNetworkInfo;
    return record<R>("ActiveNetworkInfo", field("activeInterfaceName", &R::activeInterfaceName),
                     field("activeInterfaceType", &R::activeInterfaceType),
                     field("defaultRouteInterfaceName", &R::defaultRouteInterfaceName),
                     field("defaultRouteInterfaceType", &R::defaultRouteInterfaceType),
                     field("dualConnected", &R::dualConnected), field("accessLabel", &R::accessLabel),
                     field("interfaces", &R::interfaces));
}

// Describes an action without holding any code to run it; action_id is what identifies it to
// whatever does.
struct FixAction {
    std::string action_id;
    std::string title;
    std::string description;
    std::string risk_level;
    // Both flags start as false, so an action built without setting them declares that it needs
    // neither administrator rights nor confirmation. Set them explicitly for each new action.
    bool requires_admin = false;
    bool requires_confirmation = false;
    std::string category;
    std::vector<std::string> prechecks;
    std::vector<std::string> postchecks;
    std::string rollback_hint;
    bool operator==(const FixAction&) const = default;
};

constexpr auto json_record(std::type_identity<FixAction>) {
    using namespace pathlyra::json;
    using R = FixAction;
    return record<R>("FixAction", field("action_id", &R::action_id), field("title", &R::title),
                     field("description", &R::description), field("risk_level", &R::risk_level),
                     field("requires_admin", &R::requires_admin),
                     field("requires_confirmation", &R::requires_confirmation),
                     field("category", &R::category), field("prechecks", &R::prechecks),
                     field("postchecks", &R::postchecks), field("rollback_hint", &R::rollback_hint));
}

// Both the temporary-key service's answer (every member required) and the command result.
struct TokenResponse {
    std::string name;
    // Written out in full in the command result. In log lines the redaction recognises it as the
    // value of a key field; on its own it is masked only once registered with add_secret.
    std::string key;
    // As an answer lacking a member is refused, a 0 here comes from the service itself or from a
    // record that was never filled, not from a missing member.
    std::int64_t id = 0;
    std::int64_t expires_at = 0;
    bool operator==(const TokenResponse&) const = default;
};

constexpr auto json_record(std::type_identity<TokenResponse>) {
    using namespace pathlyra::json;
    using R = TokenResponse;
    // Used for reading as well as writing, so these strings must match the member names in the
    // service's answer; changing one would make that answer fail to read.
    return record<R>("TokenResponse", field("name", &R::name), field("key", &R::key), field("id", &R::id),
                     field("expires_at", &R::expires_at));
}

}  // namespace pathlyra::records
