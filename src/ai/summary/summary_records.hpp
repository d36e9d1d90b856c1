/*
 * Plain value structs for the parts of a summary, each paired with a constexpr json_record
 * overload that ties JSON keys to pointers to its members. The overload takes only a
 * std::type_identity tag, so generic code can get the table of a type without having an object of
 * it. A struct and its table are changed together: a member missing from the table still compiles,
 * but the JSON description does not know it. stream_key stands beside them and turns the domain,
 * ip and port of a stream into one text label.
 */
#pragma once
// List elements of the AI data summaries. They travel as JSON values, so written text shows their keys in
// byte order and their single-precision members widened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace pathlyra::records {

// Equality here and in the records below compares member by member. A record whose float or double
// holds NaN is therefore unequal even to its own copy.
struct ProcessEntry {
    std::string name;
    std::uint32_t pid = 0;
    // Single precision: 0.1 stored here becomes about 0.10000000149 once widened to double, so
    // compare a value read back as float and not with the double 0.1.
    float cpuPct = 0;
    std::uint64_t memoryMb = 0;
    bool operator==(const ProcessEntry&) const = default;
};

// The parameter has no name because only its type selects the overload. Argument-dependent lookup
// also searches the namespace of the type inside type_identity, so the function has to stay in the
// namespace of its struct.
constexpr auto json_record(std::type_identity<ProcessEntry>) {
    using namespace pathlyra::json;
    using R = ProcessEntry;
    // Keys are string literals independent of the member names: renaming a member leaves the JSON
    // as it was, while editing a literal changes the format for whoever reads it.
    return record<R>("ProcessEntry", field("name", &R::name), field("pid", &R::pid),
                     field("cpuPct", &R::cpuPct), field("memoryMb", &R::memoryMb));
}

// Optional members can say that a figure is absent, which 0 cannot. The plain numbers start at 0,
// so an unset one looks the same as a measured zero.
struct StreamSummary {
    // Absent and empty are different values for operator==, though stream_key treats them alike.
    std::optional<std::string> domain;
    std::string ip;
    std::uint32_t port = 0;
    std::string protocol;
    double avgBitrateKbps = 0;
    std::int64_t totalBytes = 0;
    std::optional<double> tcpRetransMaxPct;
    std::optional<double> udpLossMaxPct;
    double stabilityMinPct = 0;
    std::optional<double> rttAvgMs;
    std::optional<double> jitterAvgMs;
    std::uint32_t sampleCount = 0;
    bool operator==(const StreamSummary&) const = default;
};

constexpr auto json_record(std::type_identity<StreamSummary>) {
    using namespace pathlyra::json;
    using R = StreamSummary;
    return record<R>("StreamSummary", field("domain", &R::domain), field("ip", &R::ip),
                     field("port", &R::port), field("protocol", &R::protocol),
                     field("avgBitrateKbps", &R::avgBitrateKbps), field("totalBytes", &R::totalBytes),
                     field("tcpRetransMaxPct", &R::tcpRetransMaxPct),
                     field("udpLossMaxPct", &R::udpLossMaxPct), field("stabilityMinPct", &R::stabilityMinPct),
                     field("rttAvgMs", &R::rttAvgMs), field("jitterAvgMs", &R::jitterAvgMs),
                     field("sampleCount", &R::sampleCount));
}

// How the live summary names a stream: "domain (ip:port)" when it has a non-empty domain, else "ip:port".
inline std::string stream_key(const std::optional<std::string>& domain, std::string_view ip,
                              std::uint32_t port) {
    // The port is what follows the last colon. An ip with colons of its own gets no brackets, so
    // splitting the key at the first colon would cut such an ip.
    std::string address = std::string(ip) + ":" + std::to_string(port);
    // The optional is tested before it is dereferenced. With domain "a", ip "b" and port 443 the
    // key is "a (b:443)"; with an empty domain it is "b:443".
    if (domain && !domain->empty()) return *domain + " (" + address + ")";
    return address;
}

// Forwards to the overload above so that both give the same text. The protocol is not part of the
// key: two summaries that differ only in protocol share one.
inline std::string stream_key(const StreamSummary& stream) {
    return stream_key(stream.domain, stream.ip, stream.port);
}

// Built by trace_target_stats from the runs of one target. The last* members come together from
// its newest run, while the counts and scores cover the whole group.
struct TraceTargetSummary {
    std::string target;
    std::uint32_t runCount = 0;
    std::uint32_t fastCount = 0;
    std::uint32_t preciseCount = 0;
    std::optional<double> avgQualityScore;
    // The lowest of the runs' average scores, not the lowest score inside a run: runs averaging 80
    // and 60 give 60 here, whatever minimum either of them recorded.
    std::optional<double> minQualityScore;
    // Empty when the newest run is a precise one, because precise_run sets no hop count, even if
    // an older fast run of the target had one.
    std::optional<std::uint32_t> lastTotalHops;
    bool lastReached = false;
    std::int64_t lastTsMs = 0;
    std::string lastMode;
    bool operator==(const TraceTargetSummary&) const = default;
};

constexpr auto json_record(std::type_identity<TraceTargetSummary>) {
    using namespace pathlyra::json;
    using R = TraceTargetSummary;
    return record<R>("TraceTargetSummary", field("target", &R::target), field("runCount", &R::runCount),
                     field("fastCount", &R::fastCount), field("preciseCount", &R::preciseCount),
                     field("avgQualityScore", &R::avgQualityScore),
                     field("minQualityScore", &R::minQualityScore), field("lastTotalHops", &R::lastTotalHops),
                     field("lastReached", &R::lastReached), field("lastTsMs", &R::lastTsMs),
                     field("lastMode", &R::lastMode));
}

// Only dnsAvgMs can be absent. The other figures are plain numbers, so a record cannot mark one of
// them as missing.
struct SiteLatency {
    std::string site;
    double avgMs = 0;
    double p95Ms = 0;
    double maxMs = 0;
    double lossPct = 0;
    double jitterMs = 0;
    std::uint64_t sampleCount = 0;
    std::optional<double> dnsAvgMs;
    bool operator==(const SiteLatency&) const = default;
};

constexpr auto json_record(std::type_identity<SiteLatency>) {
    using namespace pathlyra::json;
    using R = SiteLatency;
    return record<R>("SiteLatency", field("site", &R::site), field("avgMs", &R::avgMs),
                     field("p95Ms", &R::p95Ms), field("maxMs", &R::maxMs), field("lossPct", &R::lossPct),
                     field("jitterMs", &R::jitterMs), field("sampleCount", &R::sampleCount),
                     field("dnsAvgMs", &R::dnsAvgMs));
}

// A site of the window to which no request was sent, with the number of its rows that say so.
struct UnmeasuredSite {
    std::string site;
    std::uint64_t sampleCount = 0;
    bool operator==(const UnmeasuredSite&) const = default;
};

constexpr auto json_record(std::type_identity<UnmeasuredSite>) {
    using namespace pathlyra::json;
    using R = UnmeasuredSite;
    return record<R>("UnmeasuredSite", field("site", &R::site), field("sampleCount", &R::sampleCount));
}

// One shape for both trace modes. fast_run fills totalHops and leaves qualityScore empty;
// precise_run does the reverse, so a reader must check each optional whatever the mode.
struct TraceRun {
    std::string mode;
    std::string target;
    std::int64_t tsMs = 0;
    std::optional<std::uint32_t> totalHops;
    bool reached = false;
    std::optional<double> qualityScore;
    bool operator==(const TraceRun&) const = default;
};

constexpr auto json_record(std::type_identity<TraceRun>) {
    using namespace pathlyra::json;
    using R = TraceRun;
    return record<R>("TraceRun", field("mode", &R::mode), field("target", &R::target),
                     field("tsMs", &R::tsMs), field("totalHops", &R::totalHops),
                     field("reached", &R::reached), field("qualityScore", &R::qualityScore));
}

// Each reading is optional by itself, so a sample can carry a time and a status with some or none
// of its measurements.
struct OpticalSample {
    std::int64_t tsMs = 0;
    std::string status;
    std::optional<double> powerRx;
    std::optional<double> powerTx;
    std::optional<double> attenUp;
    std::optional<double> attenDown;
    std::optional<double> rateDownMbps;
    std::optional<double> rateUpMbps;
    bool operator==(const OpticalSample&) const = default;
};

constexpr auto json_record(std::type_identity<OpticalSample>) {
    using namespace pathlyra::json;
    using R = OpticalSample;
    return record<R>("OpticalSample", field("tsMs", &R::tsMs), field("status", &R::status),
                     field("powerRx", &R::powerRx), field("powerTx", &R::powerTx),
                     field("attenUp", &R::attenUp), field("attenDown", &R::attenDown),
                     field("rateDownMbps", &R::rateDownMbps), field("rateUpMbps", &R::rateUpMbps));
}

struct StutterEvent {
    std::int64_t tsMs = 0;
    // A plain string: the type does not enforce the form that stream_key builds, so whoever
    // matches events to streams needs the same form on both sides.
    std::string streamKey;
    double baselineKbps = 0;
    double droppedToKbps = 0;
    double dropPct = 0;
    std::int64_t durationMs = 0;
    bool operator==(const StutterEvent&) const = default;
};

constexpr auto json_record(std::type_identity<StutterEvent>) {
    using namespace pathlyra::json;
    using R = StutterEvent;
    return record<R>("StutterEvent", field("tsMs", &R::tsMs), field("streamKey", &R::streamKey),
                     field("baselineKbps", &R::baselineKbps), field("droppedToKbps", &R::droppedToKbps),
                     field("dropPct", &R::dropPct), field("durationMs", &R::durationMs));
}

struct ProtocolCount {
    std::string protocol;
    std::uint32_t count = 0;
    bool operator==(const ProtocolCount&) const = default;
};

constexpr auto json_record(std::type_identity<ProtocolCount>) {
    using namespace pathlyra::json;
    using R = ProtocolCount;
    return record<R>("ProtocolCount", field("protocol", &R::protocol), field("count", &R::count));
}

// The times and durationHuman are independent members. Changing startMs or endMs does not update
// the text.
struct Anomaly {
    std::string id;
    std::string type;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string durationHuman;
    std::string severity;
    std::string description;
    // Raw JSON values instead of one record type, so samples of different shapes can share the
    // list. Their keys are not checked by the table below.
    std::vector<json::Json> detailedSamples;
    std::vector<std::string> correlatedWith;
    // Absent and an empty list are distinct states and compare unequal; correlatedWith has only
    // the empty list.
    std::optional<std::vector<std::string>> correlatedProcesses;
    bool operator==(const Anomaly&) const = default;
};

constexpr auto json_record(std::type_identity<Anomaly>) {
    using namespace pathlyra::json;
    using R = Anomaly;
    return record<R>(
        "Anomaly", field("id", &R::id), field("type", &R::type), field("startMs", &R::startMs),
        field("endMs", &R::endMs), field("durationHuman", &R::durationHuman), field("severity", &R::severity),
        field("description", &R::description), field("detailedSamples", &R::detailedSamples),
        field("correlatedWith", &R::correlatedWith), field("correlatedProcesses", &R::correlatedProcesses));
}

}  // namespace pathlyra::records
