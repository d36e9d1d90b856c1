// Scoring of probe paths, the count of distinct routes and the stored figures.
#include "route/path_evaluation.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::route;

// The first two fields stay empty and zero: the evaluation tests take the source port and path id
// from the enclosing path, not from its hops.
ProbeFlowHop hop(std::uint32_t ttl, std::string ip, double rtt, double loss, std::string status) {
    return {"", 0, ttl, std::move(ip), rtt, loss, std::move(status)};
}

// Hop 1 is the same clean router for each caller, so rtt and loss belong to the destination at hop
// 2 and alone tell the test paths apart.
ProbePath reached_path(std::uint16_t port, double rtt, double loss) {
    return {port, {hop(1, "10.0.0.1", 1.0, 0, "ok"), hop(2, "10.0.0.9", rtt, loss, "reached")}};
}

// One destination hop with its figures, and the score and verdict expected for it; alpha weighs
// the loss term and the test gives the remainder, 1 - alpha, to latency.
struct ScoreCase {
    const char* name;
    double rtt;
    double loss;
    double alpha;
    double score;
    const char* status;
};

class DestinationScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(DestinationScore, ScoresAndJudgesTheDestinationHop) {
    const auto& c = GetParam();
    RouteProbeSettings settings;
    settings.alpha = c.alpha;
    settings.beta = 1 - c.alpha;
    auto evaluation = evaluate_probe_paths({reached_path(40001, c.rtt, c.loss)}, settings);
    // Fatal on purpose: indexing an empty result below would be undefined behaviour.
    ASSERT_EQ(evaluation.paths.size(), 1u);
    const auto& path = evaluation.paths[0];
    EXPECT_EQ(path.pathId, "P-1");
    EXPECT_TRUE(path.destReached);
    EXPECT_DOUBLE_EQ(path.qualityScore, c.score);
    EXPECT_EQ(path.status, c.status);
    EXPECT_DOUBLE_EQ(path.destLatencyMs, c.rtt);
    EXPECT_DOUBLE_EQ(path.destLossPct, c.loss);
}

// The expected scores fit alpha * (100 - loss) + beta * max(0, 100 - rtt / 5). LossAtThreshold:
// 0.5 * 50 + 0.5 * 96 = 73. At 800 ms the latency term would be -60, so SlowLatencyOnly shows that
// it stops at 0. That case is also UNSTABLE without any loss, so low loss alone does not make a
// path stable.
INSTANTIATE_TEST_SUITE_P(Cases, DestinationScore,
                         ::testing::Values(ScoreCase{"Fast", 20.0, 0, 0.5, 98.0, "STABLE"},
                                           ScoreCase{"At50ms", 50.0, 0, 0.5, 95.0, "STABLE"},
                                           // Loss equal to the threshold is not below it.
                                           ScoreCase{"LossAtThreshold", 20.0, 50.0, 0.5, 73.0, "UNSTABLE"},
                                           ScoreCase{"SlowLatencyOnly", 800.0, 0, 0.0, 0.0, "UNSTABLE"},
                                           ScoreCase{"WorstCase", 500.0, 100.0, 0.5, 0.0, "UNSTABLE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathEvaluation, PathWithoutDestinationOrHops) {
    // One path has hops but none that reached the destination, the other has no hops at all; both
    // must end with the same worst figures, however clean hop 1 looks.
    std::vector<ProbePath> paths{{40001, {hop(1, "10.0.0.1", 1, 0, "ok"), hop(2, "*", 0, 100, "timeout")}},
                                 {40002, {}}};
    auto evaluation = evaluate_probe_paths(paths, {});
    ASSERT_EQ(evaluation.paths.size(), 2u);
    for (const auto& path : evaluation.paths) {
        EXPECT_FALSE(path.destReached);
        EXPECT_EQ(path.qualityScore, 0);
        EXPECT_EQ(path.destLossPct, 100);
        // A latency of 0 here means that nothing was measured, so it has to be read together with
        // destReached.
        EXPECT_EQ(path.destLatencyMs, 0);
        EXPECT_EQ(path.status, "UNSTABLE");
    }
    // Both paths score 0, so index 1 is still the second input path; this relies on ties keeping
    // their input order.
    EXPECT_TRUE(evaluation.paths[1].hops.empty());
    // Compares the whole text, so key order, the decimal point in whole doubles and the presence
    // of an empty hops array are all fixed.
    EXPECT_EQ(json::to_text(evaluation.paths[1]),
              R"({"pathId":"P-2","srcPort":40002,"hops":[],"destLatencyMs":0.0,"destLossPct":100.0,)"
              R"("destReached":false,"qualityScore":0.0,"status":"UNSTABLE"})");
}

TEST(PathEvaluation, SortsByScoreKeepingTheOrderOfEqualScores) {
    // Scores 80, 95, 80 through the loss term alone (alpha 1).
    RouteProbeSettings settings;
    settings.alpha = 1;
    settings.beta = 0;
    auto evaluation = evaluate_probe_paths(
        {reached_path(40001, 10, 20), reached_path(40002, 10, 5), reached_path(40003, 10, 20)}, settings);
    ASSERT_EQ(evaluation.paths.size(), 3u);
    // Ids follow the input order and are kept through the sort, which is why the best path is P-2
    // and not P-1.
    EXPECT_EQ(evaluation.paths[0].pathId, "P-2");
    EXPECT_EQ(evaluation.paths[1].pathId, "P-1");
    EXPECT_EQ(evaluation.paths[2].pathId, "P-3");
}

TEST(PathEvaluation, TagsHopsThatBreakAThreshold) {
    RouteProbeSettings settings;
    settings.lossThresholdPct = 0;  // a silent hop stays normal even so
    // With the loss threshold at 0 and the latency threshold at its default, hop 2 breaks both,
    // hop 3 latency alone and hop 4 loss alone. Hop 5 has a loss of exactly 0, which is not above
    // the threshold.
    ProbePath path{40001,
                   {hop(1, "*", 0, 100, "timeout"), hop(2, "10.0.0.2", 250, 66.67, "ok"),
                    hop(3, "10.0.0.3", 250, 0, "ok"), hop(4, "10.0.0.4", 5, 33.33, "ok"),
                    hop(5, "10.0.0.5", 5, 0, "reached")}};
    auto evaluation = evaluate_probe_paths({path}, settings);
    const auto& hops = evaluation.paths[0].hops;
    EXPECT_FALSE(hops[0].isAnomaly);
    EXPECT_EQ(hops[0].anomalyReason, "");
    // When both thresholds are broken, the two causes share one text, with loss named before
    // latency.
    EXPECT_EQ(hops[1].anomalyReason, "丢包+时延过高");
    EXPECT_EQ(hops[2].anomalyReason, "时延过高");
    EXPECT_EQ(hops[3].anomalyReason, "丢包过高");
    EXPECT_FALSE(hops[4].isAnomaly);
    // The silent hop 1 adds no entry, so the list starts with hop 2 and its indexes do not match
    // those of hops.
    ASSERT_EQ(evaluation.anomalies.size(), 3u);
    EXPECT_EQ(json::to_text(evaluation.anomalies[0]),
              R"({"pathId":"P-1","hop":2,"ip":"10.0.0.2","reason":"丢包+时延过高"})");
    EXPECT_EQ(
        json::to_text(hops[3]),
        R"({"hop":4,"ip":"10.0.0.4","lossPct":33.33,"avgRttMs":5.0,"isAnomaly":true,"anomalyReason":"丢包过高"})");

    // Loss exactly at the default threshold of 50 is not an anomaly.
    auto at_threshold =
        evaluate_probe_paths({{40001, {hop(1, "10.0.0.1", 1, 50, "ok")}}}, RouteProbeSettings{});
    // The two uses of the threshold differ at equality: a loss of 50 raises no hop anomaly, yet
    // the same loss at the destination leaves the path UNSTABLE in the LossAtThreshold case.
    EXPECT_TRUE(at_threshold.anomalies.empty());
}

TEST(PathEvaluation, CountsRoutesByTheirAnsweringAddresses) {
    std::vector<ProbePath> same{{1,
                                 {hop(1, "10.0.0.1", 1, 0, "ok"), hop(2, "*", 0, 100, "timeout"),
                                  hop(3, "10.0.0.9", 1, 0, "reached")}},
                                {2,
                                 {hop(1, "*", 0, 100, "timeout"), hop(2, "10.0.0.1", 1, 0, "ok"),
                                  hop(3, "10.0.0.9", 1, 0, "reached")}}};
    EXPECT_EQ(count_unique_paths(same), 1u);
    same.push_back({3, {hop(1, "10.0.0.2", 1, 0, "ok"), hop(2, "10.0.0.9", 1, 0, "reached")}});
    EXPECT_EQ(count_unique_paths(same), 2u);
    // The count never drops below 1 here, even without input or when no flow heard an answer.
    EXPECT_EQ(count_unique_paths({}), 1u);
    EXPECT_EQ(count_unique_paths({{1, {}}, {2, {hop(1, "*", 0, 100, "timeout")}}}), 1u);
}

// A flow's hops from TTL 1 on: "*" heard nothing; a last hop that answered is the destination.
ProbePath heard(std::uint16_t port, const std::vector<std::string>& ips) {
    ProbePath path{port, {}};
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const bool silent = ips[i] == "*";
        // A list ending in "*" therefore has no reached hop at all, which is how a flow that never
        // met the destination is written.
        const bool destination = !silent && i + 1 == ips.size();
        path.hops.push_back(hop(static_cast<std::uint32_t>(i + 1), ips[i], silent ? 0 : 1, silent ? 100 : 0,
                                silent        ? "timeout"
                                : destination ? "reached"
                                              : "ok"));
    }
    return path;
}

// Each inner list is one flow, its position plus one being the TTL. The names are plain labels
// compared as text, so they need not be valid addresses.
struct HoleCase {
    const char* name;
    std::vector<std::vector<std::string>> flows;
    std::uint64_t paths;
};

class RoutesWithHoles : public ::testing::TestWithParam<HoleCase> {};

TEST_P(RoutesWithHoles, CountAsThePathsTheyFit) {
    std::vector<ProbePath> paths;
    for (const auto& ips : GetParam().flows)
        paths.push_back(heard(static_cast<std::uint16_t>(40000 + paths.size()), ips));
    EXPECT_EQ(count_unique_paths(paths), GetParam().paths);
}

// The count is the number of routes needed to explain all flows. In "filled holes tell routers
// apart", the first two flows join into r1, ra, s, and r2 then clashes with r1 at TTL 1, giving 2.
// In "a later destination through a router is another path", b answers at TTL 3, past the s met at
// TTL 2, so the flows cannot be one route.
INSTANTIATE_TEST_SUITE_P(
    PathEvaluation, RoutesWithHoles,
    ::testing::Values(
        // The diamond behind rate-limited routers: r1, ra, rb and the server each leave some probes
        // unanswered.
        HoleCase{"diamond",
                 {{"r1", "ra", "s"},
                  {"*", "rb", "s"},
                  {"*", "ra", "s"},
                  {"r1", "*", "s"},
                  {"r1", "rb", "*", "s"},
                  {"*", "*", "*", "s"}},
                 2},
        // Flows that met the destination late are not its place: a flow meeting it later still fits.
        HoleCase{"destinations met late",
                 {{"r1", "rb", "s"},
                  {"r1", "ra", "s"},
                  {"*", "ra", "*", "*", "*", "*", "s"},
                  {"*", "*", "*", "*", "*", "s"},
                  {"*", "*", "*", "*", "s"}},
                 2},
        HoleCase{"no flow heard all of the second path",
                 {{"*", "rb", "s"}, {"r1", "*", "s"}, {"r1", "ra", "s"}},
                 2},
        // The holes one flow leaves are filled by another: a third then tells its other router apart.
        HoleCase{
            "filled holes tell routers apart", {{"*", "ra", "s"}, {"r1", "*", "s"}, {"r2", "*", "s"}}, 2},
        HoleCase{
            "a later destination through a router is another path", {{"a", "s"}, {"a", "*", "b", "s"}}, 2},
        HoleCase{"a flow that never probed is a route of its own", {{}, {"a", "s"}}, 2},
        HoleCase{"a flow that heard nothing fits any", {{"*", "*", "*"}, {"a", "s"}}, 1},
        HoleCase{"different routers at one TTL", {{"a", "b", "s"}, {"a", "c", "s"}}, 2}),
    [](const auto& info) {
        // GoogleTest does not accept spaces in parameter names, so the readable case names are
        // converted here; two names must still differ after the conversion.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(PathEvaluation, SummarisesScores) {
    std::vector<ProbePathSummary> summaries(3);
    summaries[0].qualityScore = 90;
    summaries[0].status = "STABLE";
    // The odd 0.005 tests rounding: the mean is 180.005 / 3 = 60.00166..., and the expected 60.0
    // holds only if the result is rounded.
    summaries[1].qualityScore = 80.005;
    summaries[1].status = "STABLE";
    summaries[2].qualityScore = 10;
    summaries[2].status = "UNSTABLE";
    auto stats = summarize_probe_paths(summaries);
    EXPECT_DOUBLE_EQ(stats.avg_quality_score, 60.0);
    EXPECT_DOUBLE_EQ(stats.min_quality_score, 10.0);
    // Stable and unstable paths are counted by the status set above.
    EXPECT_EQ(stats.stable_paths, 2u);
    EXPECT_EQ(stats.unstable_paths, 1u);
    // An empty list must give zeros; a plain division by the path count would yield NaN and fail
    // the comparison.
    auto none = summarize_probe_paths({});
    EXPECT_EQ(none.avg_quality_score, 0);
    EXPECT_EQ(none.stable_paths + none.unstable_paths, 0u);
}

}  // namespace
