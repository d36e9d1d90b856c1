#pragma once
// Scoring of a route probe's paths: per path the destination's latency and loss, a quality score, a
// stable/unstable verdict and the hops that break a threshold; the number of distinct routes; and the
// figures kept with the stored result.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/records/route_probe_settings.hpp"
#include "route/probe_flow.hpp"
#include "store/route_writers.hpp"

namespace pathlyra::route {

inline constexpr std::string_view kLossAndLatencyReason = "丢包+时延过高";
inline constexpr std::string_view kLossReason = "丢包过高";
inline constexpr std::string_view kLatencyReason = "时延过高";

struct ProbePath {
    std::uint16_t src_port = 0;
    std::vector<ProbeFlowHop> hops;
};

struct ProbeHop {
    std::uint32_t hop = 0;
    std::string ip;
    double lossPct = 0;
    double avgRttMs = 0;
    bool isAnomaly = false;
    std::string anomalyReason;
};

struct ProbePathSummary {
    std::string pathId;
    std::uint16_t srcPort = 0;
    std::vector<ProbeHop> hops;
    double destLatencyMs = 0;
    double destLossPct = 100;
    bool destReached = false;
    double qualityScore = 0;
    std::string status;
};

struct ProbeAnomaly {
    std::string pathId;
    std::uint32_t hop = 0;
    std::string ip;
    std::string reason;
};

struct ProbeEvaluation {
    std::vector<ProbePathSummary> paths;  // best score first
    std::vector<ProbeAnomaly> anomalies;  // in path order, then hop order
};

// The four figures of the stored row.
using ProbePathStats = store::ProbePathSummary;

constexpr auto json_record(std::type_identity<ProbeHop>) {
    using namespace pathlyra::json;
    using H = ProbeHop;
    return record<H>("ProbeHop", field("hop", &H::hop), field("ip", &H::ip), field("lossPct", &H::lossPct),
                     field("avgRttMs", &H::avgRttMs), field("isAnomaly", &H::isAnomaly),
                     field("anomalyReason", &H::anomalyReason));
}

constexpr auto json_record(std::type_identity<ProbePathSummary>) {
    using namespace pathlyra::json;
    using P = ProbePathSummary;
    return record<P>("ProbePathSummary", field("pathId", &P::pathId), field("srcPort", &P::srcPort),
                     field("hops", &P::hops), field("destLatencyMs", &P::destLatencyMs),
                     field("destLossPct", &P::destLossPct), field("destReached", &P::destReached),
                     field("qualityScore", &P::qualityScore), field("status", &P::status));
}

constexpr auto json_record(std::type_identity<ProbeAnomaly>) {
    using namespace pathlyra::json;
    using A = ProbeAnomaly;
    return record<A>("ProbeAnomaly", field("pathId", &A::pathId), field("hop", &A::hop), field("ip", &A::ip),
                     field("reason", &A::reason));
}

ProbeEvaluation evaluate_probe_paths(const std::vector<ProbePath>& paths, const RouteProbeSettings& settings);
// Distinct routes by the answering addresses, at least 1. Two flows whose hops differ only where one of them
// heard nothing (a router that limits its answers) went one way; a flow without hops (its port could not be
// bound) counts as one route of its own.
std::uint64_t count_unique_paths(const std::vector<ProbePath>& paths);
ProbePathStats summarize_probe_paths(const std::vector<ProbePathSummary>& summaries);

}  // namespace pathlyra::route
