#include "route/path_evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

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

// A flow's answered hops by TTL, the last TTL it probed and whether that one was the destination.
struct HeardRoute {
    std::map<std::uint32_t, std::string> hops;
    std::uint32_t end = 0;
    bool reached = false;
};

HeardRoute heard_route(const ProbePath& path) {
    HeardRoute route;
    for (const ProbeFlowHop& hop : path.hops) {
        route.end = std::max(route.end, hop.hop);
        if (hop.ip != "*") route.hops[hop.hop] = hop.ip;
    }
    route.reached = !path.hops.empty() && path.hops.back().status == "reached";
    return route;
}

// What `b` heard past the end of `a` fits `a`: nothing, or, after `a` met its destination, the destination
// at b's own end.
bool fits_past_end(const HeardRoute& a, const HeardRoute& b) {
    if (!a.reached) return true;
    for (auto at = b.hops.upper_bound(a.end); at != b.hops.end(); ++at)
        if (!(b.reached && at->first == b.end)) return false;
    return true;
}

// Routers that limit their ICMP answers leave holes: two flows whose hops differ only where one of them
// heard nothing went the same way.
bool same_route(const HeardRoute& a, const HeardRoute& b) {
    for (const auto& [ttl, ip] : a.hops)
        if (auto other = b.hops.find(ttl); other != b.hops.end() && other->second != ip) return false;
    return fits_past_end(a, b) && fits_past_end(b, a);
}

// `into` with the hops `route` heard where it heard nothing. Where both met the destination, the earlier
// TTL is where it is: the other's lost answers made it meet the destination again further on.
void merge_route(HeardRoute& into, const HeardRoute& route) {
    for (const auto& [ttl, ip] : route.hops) into.hops.emplace(ttl, ip);
    if (route.reached && (!into.reached || route.end < into.end)) {
        into.end = route.end;
        into.reached = true;
        into.hops[route.end] = route.hops.at(route.end);
    } else if (!into.reached) {
        into.end = std::max(into.end, route.end);
    }
    if (into.reached) into.hops.erase(into.hops.upper_bound(into.end), into.hops.end());
}

}  // namespace

ProbeEvaluation evaluate_probe_paths(const std::vector<ProbePath>& paths,
                                     const RouteProbeSettings& settings) {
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
            summary.status = t < settings.lossThresholdPct && u < settings.perHopLatencyThresholdMs
                                 ? "STABLE"
                                 : "UNSTABLE";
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
            } else if (auto reason = anomaly_reason(flow_hop.lossPct, flow_hop.rttMs, settings);
                       !reason.empty()) {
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
    std::vector<HeardRoute> heard;
    for (const ProbePath& path : paths) heard.push_back(heard_route(path));
    // The most completely heard flows first, so that a flow with holes joins a path already known.
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, std::greater<>{}, [&](std::size_t i) { return heard[i].hops.size(); });
    std::vector<HeardRoute> routes;
    bool unbound = false;
    for (std::size_t i : order) {
        // A flow that probed and heard nothing fits every path; one that never probed is a route of its own.
        if (paths[i].hops.empty()) unbound = true;
        if (heard[i].hops.empty()) continue;
        auto same = std::ranges::find_if(
            routes, [&](const HeardRoute& route) { return same_route(route, heard[i]); });
        if (same == routes.end())
            routes.push_back(std::move(heard[i]));
        else
            merge_route(*same, heard[i]);
    }
    return std::max<std::uint64_t>(routes.size() + (unbound ? 1 : 0), 1);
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
