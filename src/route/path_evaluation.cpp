#include "route/path_evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/rounding.hpp"

namespace pathlyra::route {

namespace {

double clamp_pct(double value) {
    return std::clamp(value, 0.0, 100.0);
}

std::string anomaly_reason(double loss, double rtt, const RouteProbeSettings& settings) {
    bool lossy = loss > settings.lossThresholdPct;
    bool slow = rtt > settings.perHopLatencyThresholdMs;
    if (lossy && slow) return std::string(kLossAndLatencyReason);
    if (lossy) return std::string(kLossReason);
    if (slow) return std::string(kLatencyReason);
    return {};
}

}  // namespace

ProbeEvaluation evaluate_probe_paths(const std::vector<ProbePath>& paths, const RouteProbeSettings& settings) {
    ProbeEvaluation out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const ProbePath& path = paths[i];
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j)
            if (paths[j].src_port == path.src_port) {
                first = j;
                break;
            }
        ProbePathSummary summary;
        summary.pathId = "P-" + std::to_string(first + 1);
        summary.srcPort = path.src_port;
        auto destination = std::ranges::find(path.hops, std::string("reached"), &ProbeFlowHop::status);
        if (destination != path.hops.end()) {
            double u = destination->rttMs;
            double t = destination->lossPct;
            double latency_term = clamp_pct(u / std::max(settings.latencyRefMs, 1.0) * 100.0);
            double loss_term = clamp_pct(t);
            double score = round2(100.0 - (settings.alpha * loss_term + settings.beta * latency_term));
            summary.qualityScore = score < 0 ? 0 : score;
            summary.destReached = true;
            summary.destLatencyMs = round2(u);
            summary.destLossPct = round2(t);
            summary.status =
                t < settings.lossThresholdPct && u < settings.perHopLatencyThresholdMs ? "STABLE" : "UNSTABLE";
        } else {
            summary.destReached = false;
            summary.destLatencyMs = 0;
            summary.destLossPct = 100;
            summary.qualityScore = 0;
            summary.status = "UNSTABLE";
        }
        for (const ProbeFlowHop& flow_hop : path.hops) {
            ProbeHop hop{flow_hop.hop, flow_hop.ip, flow_hop.lossPct, flow_hop.rttMs, false, {}};
            if (flow_hop.status == "timeout" && flow_hop.ip == "*") {
                hop.lossPct = 100;
                hop.avgRttMs = 0;
            } else if (auto reason = anomaly_reason(flow_hop.lossPct, flow_hop.rttMs, settings); !reason.empty()) {
                hop.isAnomaly = true;
                hop.anomalyReason = reason;
                out.anomalies.push_back({summary.pathId, hop.hop, hop.ip, reason});
            }
            summary.hops.push_back(std::move(hop));
        }
        out.paths.push_back(std::move(summary));
    }
    std::ranges::stable_sort(out.paths, std::greater<>{}, &ProbePathSummary::qualityScore);
    return out;
}

std::uint64_t count_unique_paths(const std::vector<ProbePath>& paths) {
    std::set<std::string> signatures;
    for (const ProbePath& path : paths) {
        std::string signature;
        bool first = true;
        for (const ProbeFlowHop& hop : path.hops) {
            if (hop.ip == "*") continue;
            if (!first) signature += ',';
            signature += hop.ip;
            first = false;
        }
        signatures.insert(std::move(signature));
    }
    return std::max<std::uint64_t>(signatures.size(), 1);
}

ProbePathStats summarize_probe_paths(const std::vector<ProbePathSummary>& summaries) {
    ProbePathStats stats;
    if (summaries.empty()) return stats;
    double sum = 0;
    double minimum = summaries.front().qualityScore;
    for (const auto& summary : summaries) {
        sum += summary.qualityScore;
        minimum = std::min(minimum, summary.qualityScore);
        if (summary.status == "STABLE") ++stats.stable_paths;
        if (summary.status == "UNSTABLE") ++stats.unstable_paths;
    }
    stats.avg_quality_score = round2(sum / static_cast<double>(summaries.size()));
    stats.min_quality_score = std::isfinite(minimum) ? round2(minimum) : 0;
    return stats;
}

}  // namespace pathlyra::route
