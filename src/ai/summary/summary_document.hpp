/*
 * Holds the records of the summary document together with the declarations that turn them into
 * JSON. The area summaries meet in MetricsSummary, and DataSummary joins that with environment,
 * density, anomalies, quality and scene signals; summary_text and summary_value then serialise the
 * whole tree through the json_record overloads at the end. A struct and its overload have to be
 * changed together, since the overload names each member and its key by hand. Defaulted comparison
 * makes two records equal when their members are.
 */
#pragma once
// The data summary of a time window: what was measured, how dense it is, what was anomalous, and the
// facts of the PC. Stored as text with its members in declaration order (singles widened), returned to the
// interface as a JSON value whose objects order their keys by bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ai/summary/summary_records.hpp"
#include "core/json/json.hpp"

namespace pathlyra::ai::summary {

using records::Anomaly;
using records::OpticalSample;
using records::ProtocolCount;
using records::SiteLatency;
using records::StreamSummary;
using records::StutterEvent;
using records::TraceRun;
using records::TraceTargetSummary;
using records::UnmeasuredSite;

// The one scene whose live summary and live signals are built; compared byte for byte.
inline constexpr std::string_view kLiveScene = "live";
// build_scene_signals does not compare with this value: a scene text other than "live" takes the
// normal branch.
inline constexpr std::string_view kNormalScene = "normal";
// Windows longer than this are labelled "aggregated" (they are still read from the same raw rows).
inline constexpr std::int64_t kRawWindowLimitMs = 259'200'000;

// One process of the top lists at the moment of building. The CPU use is the sampler's single-precision
// figure widened to double, so the stored text shows the same number as the returned value.
struct ProcessLoad {
    // Searched as a substring by is_encoder_process, so an ending such as ".exe" does not prevent
    // a match.
    std::string name;
    std::uint32_t pid = 0;
    double cpuPct = 0;
    std::uint64_t memoryMb = 0;
    bool operator==(const ProcessLoad&) const = default;
};

// durationHuman is derived from the two bounds: 0 and 5,400,000 give 5,400 s, hence "1h30m". A
// window that ends before it starts reads "0m".
struct TimeRange {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string durationHuman;
    bool operator==(const TimeRange&) const = default;
};

// Filled in two passes: build_environment_info sets the system facts and puts "unknown" in the
// connection texts, then build_data_summary overwrites those with the probes' results.
struct EnvironmentInfo {
    std::string os;
    std::string cpu;
    // Bytes divided by 1024 three times; 0 means the memory size could not be read.
    double memoryTotalGb = 0;
    std::string networkInterface;
    // Kept as the probe returns it, so "N/A" can stand here, whereas for DNS it becomes an empty
    // list.
    std::string publicIp;
    std::vector<std::string> dnsServers;
    bool operator==(const EnvironmentInfo&) const = default;
};

// All zeros can mean measured zeros or no values at all, as for one direction of a SpeedSummary;
// an optional around the record, as in OpticalSummary, keeps the two apart.
struct MinMaxAvg {
    double min = 0;
    double max = 0;
    double avg = 0;
    bool operator==(const MinMaxAvg&) const = default;
};

// Covers the whole window, with perSite beside the totals; normal_signals copies perSite into the
// scene signals as well, so the list appears twice in a normal document.
struct LatencySummary {
    double avgMs = 0;
    double p95Ms = 0;
    double minMs = 0;
    double maxMs = 0;
    double packetLossPct = 0;
    double jitterAvgMs = 0;
    std::uint64_t sampleCount = 0;
    std::vector<std::string> sitesTested;
    // The DNS figures are optional so that a missing figure is not mistaken for 0 ms.
    std::optional<double> dnsAvgMs;
    std::optional<double> dnsMaxMs;
    std::vector<SiteLatency> perSite;
    // Sites to which no request was sent (the name did not resolve, the host was refused), in byte order;
    // their rows count in none of the figures above. Left out of the document when every site was pinged.
    std::optional<std::vector<UnmeasuredSite>> unmeasuredSites;
    bool operator==(const LatencySummary&) const = default;
};

// Exists only when at least one row of the window holds a download or an upload value.
struct SpeedSummary {
    MinMaxAvg downloadMbps;
    MinMaxAvg uploadMbps;
    // Number of rows read, including those without a value, so it can exceed the number of figures
    // behind either average.
    std::uint64_t testCount = 0;
    bool operator==(const SpeedSummary&) const = default;
};

struct ResourceSummary {
    double cpuAvgPct = 0;
    double cpuP95Pct = 0;
    double cpuMaxPct = 0;
    double memoryAvgPct = 0;
    double memoryMaxPct = 0;
    double diskAvgPct = 0;
    double networkRxAvgMbps = 0;
    double networkTxAvgMbps = 0;
    // Both lists come from one sample taken while the summary is built, not from the window, and
    // are set by build_data_summary afterwards.
    std::vector<ProcessLoad> topCpuProcesses;
    std::vector<ProcessLoad> topMemoryProcesses;
    bool operator==(const ResourceSummary&) const = default;
};

// Ranks one sample twice, so a process can stand in both lists. Both are empty when the sample
// could not be taken.
struct TopProcesses {
    std::vector<ProcessLoad> cpuTop;
    std::vector<ProcessLoad> memoryTop;
    bool operator==(const TopProcesses&) const = default;
};

// The optional members are independent of each other, so a reader must test each one even when
// samples is above 0.
struct OpticalSummary {
    std::uint64_t samples = 0;
    std::optional<MinMaxAvg> powerRxRange;
    std::optional<MinMaxAvg> powerTxRange;
    std::optional<double> attenuationUpMax;
    std::optional<double> attenuationDownMax;
    std::optional<double> rateDownAvgMbps;
    std::optional<double> rateUpAvgMbps;
    std::uint64_t errorCount = 0;
    std::optional<std::string> latestStatus;
    std::vector<OpticalSample> recentSamples;
    bool operator==(const OpticalSummary&) const = default;
};

// Filled only when the session's scene is "live". Its streams, stutter events and protocol counts
// are copied into LiveSceneSignals too.
struct LiveSummary {
    std::uint64_t snapshotsCount = 0;
    std::vector<std::string> runIds;
    double avgTotalBitrateKbps = 0;
    double maxTotalBitrateKbps = 0;
    std::uint32_t activeTargetMax = 0;
    std::uint32_t streamCountMax = 0;
    std::optional<double> tcpRetransMaxPct;
    std::optional<double> udpLossMaxPct;
    std::optional<double> stabilityMinPct;
    std::optional<double> rttAvgMs;
    std::optional<double> jitterAvgMs;
    // Order matters: live_signals takes the domain of the first entry to choose the trace it
    // reports.
    std::vector<StreamSummary> topStreams;
    std::vector<StutterEvent> stutterEvents;
    std::vector<ProtocolCount> protocolDistribution;
    bool operator==(const LiveSummary&) const = default;
};

// Read for both scenes, since perTarget is copied whole into the normal signals and searched for
// the stream's domain in the live ones.
struct TraceSummary {
    std::uint64_t fastRunsCount = 0;
    std::uint64_t probeRunsCount = 0;
    std::vector<std::string> recentTargets;
    std::optional<double> avgQualityScore;
    std::optional<double> minQualityScore;
    std::uint64_t unstableRuns = 0;
    std::optional<TraceRun> latestRun;
    std::vector<TraceTargetSummary> perTarget;
    std::vector<TraceRun> recentRuns;
    bool operator==(const TraceSummary&) const = default;
};

// An absent member means that its area gave no summary; for speed this covers a failed read, an
// empty window and rows without values. live is absent outside the live scene.
struct MetricsSummary {
    std::optional<LatencySummary> latency;
    std::optional<SpeedSummary> speed;
    std::optional<ResourceSummary> resource;
    std::optional<TraceSummary> routeTrace;
    std::optional<OpticalSummary> optical;
    std::optional<LiveSummary> live;
    bool operator==(const MetricsSummary&) const = default;
};

// With minRequired beside samples, a reader can set the count against its threshold without
// looking it up in the code.
struct DensityVerdict {
    std::uint64_t samples = 0;
    double durationMin = 0;
    std::string verdict;
    std::uint64_t minRequired = 0;
    bool operator==(const DensityVerdict&) const = default;
};

// Its members are not optional, unlike those of MetricsSummary: an area without a summary still
// has an entry here.
struct DataDensity {
    DensityVerdict latency;
    DensityVerdict resource;
    DensityVerdict speed;
    DensityVerdict routeTrace;
    DensityVerdict optical;
    DensityVerdict live;
    bool operator==(const DataDensity&) const = default;
};

// source and aggregatedOnly come from the same test in assess_data_quality and therefore agree:
// "aggregated" goes with true, "raw" with false.
struct DataQuality {
    std::string source;
    bool aggregatedOnly = false;
    std::vector<json::Json> gaps;
    std::optional<std::string> note;
    bool operator==(const DataQuality&) const = default;
};

// Name and access type are taken from the probe's active interface; the signal values come from
// the matching entry in its list.
struct InterfaceSignals {
    std::string interfaceName;
    std::optional<std::string> accessType;
    std::optional<std::uint32_t> signalQualityPct;
    std::optional<std::int32_t> signalDbm;
    bool operator==(const InterfaceSignals&) const = default;
};

// Built from a live summary that may be absent; the first three lists are then empty, while the
// encoders are still looked for.
struct LiveSceneSignals {
    std::vector<StutterEvent> stutterEvents;
    std::vector<ProtocolCount> protocolDistribution;
    std::vector<StreamSummary> topStreams;
    // Drawn from the CPU list alone, so an encoder that is only in the memory list is not
    // reported.
    std::vector<ProcessLoad> encoderProcesses;
    // Absent when there is no stream, the first one has no domain, the window has no trace
    // summary, or no target equals that domain.
    std::optional<TraceTargetSummary> cdnTraceSummary;
    bool operator==(const LiveSceneSignals&) const = default;
};

// The first two lists are empty both when their area gave no summary and when the summary has no
// entries; metricsSummary in the same document tells the two apart.
struct NormalSceneSignals {
    std::vector<SiteLatency> latencyPerSite;
    std::vector<TraceTargetSummary> tracePerTarget;
    InterfaceSignals interfaceInfo;
    TopProcesses topProcesses;
    // 0 also stands for a count that could not be read.
    std::uint64_t failedRunsCount = 0;
    bool operator==(const NormalSceneSignals&) const = default;
};

// build_scene_signals sets exactly one of the two, so a reader can tell the branch taken from
// which member is present.
struct SceneSignals {
    std::optional<LiveSceneSignals> live;
    std::optional<NormalSceneSignals> normal;
    bool operator==(const SceneSignals&) const = default;
};

// Assembled at the end of build_data_summary, which then stores and returns it. scene is the text
// loaded with the session, not an argument of the command.
struct DataSummary {
    TimeRange timeRange;
    std::string scene;
    EnvironmentInfo environment;
    MetricsSummary metricsSummary;
    DataDensity dataDensity;
    std::vector<Anomaly> anomalies;
    DataQuality dataQuality;
    SceneSignals sceneSignals;
    bool operator==(const DataSummary&) const = default;
};

// The document as stored in the session: compact, members in declaration order.
std::string summary_text(const DataSummary& summary);
// The document as the command answers it: a JSON value (keys in byte order at every level).
json::Json summary_value(const DataSummary& summary);

// "0m", "45m", "1h", "1h30m", "1d", "1d1h": days and hours from a day on, hours and minutes below it,
// at least one minute for any positive duration.
std::string format_duration_human(std::int64_t ms);

// end − start, saturated at the 64-bit bounds, for windows taken from outside.
std::int64_t window_length_ms(std::int64_t start_ms, std::int64_t end_ms);

// Judges by the length of the window alone and reads no rows; a window that ends before it starts
// has a negative length and is "raw".
DataQuality assess_data_quality(std::int64_t start_ms, std::int64_t end_ms);

// JSON declarations of the records above (found by argument-dependent lookup).
constexpr auto json_record(std::type_identity<ProcessLoad>) {
    using namespace pathlyra::json;
    using R = ProcessLoad;
    // The type_identity parameter carries no data and only selects the overload. Keys are given as
    // text, so renaming a member leaves the stored key as it was.
    return record<R>("ProcessLoad", field("name", &R::name), field("pid", &R::pid),
                     field("cpuPct", &R::cpuPct), field("memoryMb", &R::memoryMb));
}

constexpr auto json_record(std::type_identity<TimeRange>) {
    using namespace pathlyra::json;
    using R = TimeRange;
    return record<R>("TimeRange", field("startMs", &R::startMs), field("endMs", &R::endMs),
                     field("durationHuman", &R::durationHuman));
}

constexpr auto json_record(std::type_identity<EnvironmentInfo>) {
    using namespace pathlyra::json;
    using R = EnvironmentInfo;
    return record<R>("EnvironmentInfo", field("os", &R::os), field("cpu", &R::cpu),
                     field("memoryTotalGb", &R::memoryTotalGb),
                     field("networkInterface", &R::networkInterface), field("publicIp", &R::publicIp),
                     field("dnsServers", &R::dnsServers));
}

constexpr auto json_record(std::type_identity<MinMaxAvg>) {
    using namespace pathlyra::json;
    using R = MinMaxAvg;
    // Nested under a key of the enclosing record: downloadMbps and uploadMbps in the speed
    // summary, powerRxRange and powerTxRange in the optical one.
    return record<R>("MinMaxAvg", field("min", &R::min), field("max", &R::max), field("avg", &R::avg));
}

constexpr auto json_record(std::type_identity<LatencySummary>) {
    using namespace pathlyra::json;
    using R = LatencySummary;
    // Among the records declared here, only unmeasuredSites is marked omitted_when_absent;
    // dnsAvgMs and dnsMaxMs, though optional too, are not.
    return record<R>("LatencySummary", field("avgMs", &R::avgMs), field("p95Ms", &R::p95Ms),
                     field("minMs", &R::minMs), field("maxMs", &R::maxMs),
                     field("packetLossPct", &R::packetLossPct), field("jitterAvgMs", &R::jitterAvgMs),
                     field("sampleCount", &R::sampleCount), field("sitesTested", &R::sitesTested),
                     field("dnsAvgMs", &R::dnsAvgMs), field("dnsMaxMs", &R::dnsMaxMs),
                     field("perSite", &R::perSite),
                     field("unmeasuredSites", &R::unmeasuredSites).omitted_when_absent());
}

constexpr auto json_record(std::type_identity<SpeedSummary>) {
    using namespace pathlyra::json;
    using R = SpeedSummary;
    return record<R>("SpeedSummary", field("downloadMbps", &R::downloadMbps),
                     field("uploadMbps", &R::uploadMbps), field("testCount", &R::testCount));
}

constexpr auto json_record(std::type_identity<ResourceSummary>) {
    using namespace pathlyra::json;
    using R = ResourceSummary;
    return record<R>(
        "ResourceSummary", field("cpuAvgPct", &R::cpuAvgPct), field("cpuP95Pct", &R::cpuP95Pct),
        field("cpuMaxPct", &R::cpuMaxPct), field("memoryAvgPct", &R::memoryAvgPct),
        field("memoryMaxPct", &R::memoryMaxPct), field("diskAvgPct", &R::diskAvgPct),
        field("networkRxAvgMbps", &R::networkRxAvgMbps), field("networkTxAvgMbps", &R::networkTxAvgMbps),
        field("topCpuProcesses", &R::topCpuProcesses), field("topMemoryProcesses", &R::topMemoryProcesses));
}

constexpr auto json_record(std::type_identity<TopProcesses>) {
    using namespace pathlyra::json;
    using R = TopProcesses;
    return record<R>("TopProcesses", field("cpuTop", &R::cpuTop), field("memoryTop", &R::memoryTop));
}

constexpr auto json_record(std::type_identity<OpticalSummary>) {
    using namespace pathlyra::json;
    using R = OpticalSummary;
    return record<R>("OpticalSummary", field("samples", &R::samples), field("powerRxRange", &R::powerRxRange),
                     field("powerTxRange", &R::powerTxRange), field("attenuationUpMax", &R::attenuationUpMax),
                     field("attenuationDownMax", &R::attenuationDownMax),
                     field("rateDownAvgMbps", &R::rateDownAvgMbps), field("rateUpAvgMbps", &R::rateUpAvgMbps),
                     field("errorCount", &R::errorCount), field("latestStatus", &R::latestStatus),
                     field("recentSamples", &R::recentSamples));
}

constexpr auto json_record(std::type_identity<LiveSummary>) {
    using namespace pathlyra::json;
    using R = LiveSummary;
    return record<R>(
        "LiveSummary", field("snapshotsCount", &R::snapshotsCount), field("runIds", &R::runIds),
        field("avgTotalBitrateKbps", &R::avgTotalBitrateKbps),
        field("maxTotalBitrateKbps", &R::maxTotalBitrateKbps), field("activeTargetMax", &R::activeTargetMax),
        field("streamCountMax", &R::streamCountMax), field("tcpRetransMaxPct", &R::tcpRetransMaxPct),
        field("udpLossMaxPct", &R::udpLossMaxPct), field("stabilityMinPct", &R::stabilityMinPct),
        field("rttAvgMs", &R::rttAvgMs), field("jitterAvgMs", &R::jitterAvgMs),
        field("topStreams", &R::topStreams), field("stutterEvents", &R::stutterEvents),
        field("protocolDistribution", &R::protocolDistribution));
}

constexpr auto json_record(std::type_identity<TraceSummary>) {
    using namespace pathlyra::json;
    using R = TraceSummary;
    return record<R>("TraceSummary", field("fastRunsCount", &R::fastRunsCount),
                     field("probeRunsCount", &R::probeRunsCount), field("recentTargets", &R::recentTargets),
                     field("avgQualityScore", &R::avgQualityScore),
                     field("minQualityScore", &R::minQualityScore), field("unstableRuns", &R::unstableRuns),
                     field("latestRun", &R::latestRun), field("perTarget", &R::perTarget),
                     field("recentRuns", &R::recentRuns));
}

constexpr auto json_record(std::type_identity<MetricsSummary>) {
    using namespace pathlyra::json;
    using R = MetricsSummary;
    // The keys equal those of DataDensity, though in another order, so an area's summary and its
    // verdict can be matched by name.
    return record<R>("MetricsSummary", field("latency", &R::latency), field("speed", &R::speed),
                     field("resource", &R::resource), field("routeTrace", &R::routeTrace),
                     field("optical", &R::optical), field("live", &R::live));
}

constexpr auto json_record(std::type_identity<DensityVerdict>) {
    using namespace pathlyra::json;
    using R = DensityVerdict;
    return record<R>("DensityVerdict", field("samples", &R::samples), field("durationMin", &R::durationMin),
                     field("verdict", &R::verdict), field("minRequired", &R::minRequired));
}

constexpr auto json_record(std::type_identity<DataDensity>) {
    using namespace pathlyra::json;
    using R = DataDensity;
    return record<R>("DataDensity", field("latency", &R::latency), field("resource", &R::resource),
                     field("speed", &R::speed), field("routeTrace", &R::routeTrace),
                     field("optical", &R::optical), field("live", &R::live));
}

constexpr auto json_record(std::type_identity<DataQuality>) {
    using namespace pathlyra::json;
    using R = DataQuality;
    return record<R>("DataQuality", field("source", &R::source), field("aggregatedOnly", &R::aggregatedOnly),
                     field("gaps", &R::gaps), field("note", &R::note));
}

constexpr auto json_record(std::type_identity<InterfaceSignals>) {
    using namespace pathlyra::json;
    using R = InterfaceSignals;
    return record<R>("InterfaceSignals", field("interfaceName", &R::interfaceName),
                     field("accessType", &R::accessType), field("signalQualityPct", &R::signalQualityPct),
                     field("signalDbm", &R::signalDbm));
}

constexpr auto json_record(std::type_identity<LiveSceneSignals>) {
    using namespace pathlyra::json;
    using R = LiveSceneSignals;
    return record<R>("LiveSceneSignals", field("stutterEvents", &R::stutterEvents),
                     field("protocolDistribution", &R::protocolDistribution),
                     field("topStreams", &R::topStreams), field("encoderProcesses", &R::encoderProcesses),
                     field("cdnTraceSummary", &R::cdnTraceSummary));
}

constexpr auto json_record(std::type_identity<NormalSceneSignals>) {
    using namespace pathlyra::json;
    using R = NormalSceneSignals;
    return record<R>("NormalSceneSignals", field("latencyPerSite", &R::latencyPerSite),
                     field("tracePerTarget", &R::tracePerTarget), field("interfaceInfo", &R::interfaceInfo),
                     field("topProcesses", &R::topProcesses), field("failedRunsCount", &R::failedRunsCount));
}

constexpr auto json_record(std::type_identity<SceneSignals>) {
    using namespace pathlyra::json;
    using R = SceneSignals;
    return record<R>("SceneSignals", field("live", &R::live), field("normal", &R::normal));
}

constexpr auto json_record(std::type_identity<DataSummary>) {
    using namespace pathlyra::json;
    using R = DataSummary;
    // These are the top-level keys of the text stored as summary_json; whatever reads a stored
    // session depends on their spelling.
    return record<R>("DataSummary", field("timeRange", &R::timeRange), field("scene", &R::scene),
                     field("environment", &R::environment), field("metricsSummary", &R::metricsSummary),
                     field("dataDensity", &R::dataDensity), field("anomalies", &R::anomalies),
                     field("dataQuality", &R::dataQuality), field("sceneSignals", &R::sceneSignals));
}

}  // namespace pathlyra::ai::summary
