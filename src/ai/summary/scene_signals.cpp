/*
 * Picks the facts that matter for one use of the line and hands them on as SceneSignals.
 * collect_scene_signals opens a connection, and build_scene_signals then branches on the scene
 * text into the live or the normal set. Facts already in SceneInputs are copied; the trace of the
 * leading stream's domain and the count of unfinished runs are read from the store for the window.
 */
#include "ai/summary/scene_signals.hpp"

#include <array>

#include "ai/summary/area_summaries.hpp"
#include "ai/summary/window_figures.hpp"
#include "core/text/unicode_case.hpp"

namespace pathlyra::ai::summary {

namespace {

constexpr std::array<std::string_view, 11> kEncoderNames = {
    "直播伴侣", "webcast_mate", "douyin_live", "哔哩哔哩直播姬", "blink",          "livehime",
    "obs",      "obs64",        "streamlabs",  "xsplit",         "live2dviewerex",
};

LiveSceneSignals live_signals(store::Connection& connection, const SceneInputs& inputs) {
    LiveSceneSignals live;
    if (const auto& summary = inputs.metrics.live) {
        live.stutterEvents = summary->stutterEvents;
        live.protocolDistribution = summary->protocolDistribution;
        live.topStreams = summary->topStreams;
    }
    live.encoderProcesses = select_encoder_processes(inputs.top.cpuTop);
    // The first stream alone decides which route is looked up; its domain must equal a trace
    // target exactly, and without a match cdnTraceSummary stays absent.
    if (!live.topStreams.empty() && live.topStreams.front().domain) {
        const std::string& domain = *live.topStreams.front().domain;
        if (auto trace = summarize_trace(connection, inputs.start_ms, inputs.end_ms)) {
            for (const TraceTargetSummary& target : trace->perTarget) {
                if (target.target == domain) {
                    live.cdnTraceSummary = target;
                    break;
                }
            }
        }
    }
    return live;
}

NormalSceneSignals normal_signals(store::Connection& connection, const SceneInputs& inputs) {
    NormalSceneSignals normal;
    if (inputs.metrics.latency) normal.latencyPerSite = inputs.metrics.latency->perSite;
    if (inputs.metrics.routeTrace) normal.tracePerTarget = inputs.metrics.routeTrace->perTarget;
    normal.interfaceInfo = inputs.interface_info;
    normal.topProcesses = inputs.top;
    // A count that cannot be read becomes 0, the same as a window without unfinished runs.
    normal.failedRunsCount = store::count_in_window(connection, store::WindowCount::unfinished_runs,
                                                    inputs.start_ms, inputs.end_ms)
                                 .value_or(0);
    return normal;
}

}  // namespace

bool is_encoder_process(std::string_view name) {
    std::string lower = text::to_lower(name);
    for (std::string_view entry : kEncoderNames) {
        // Case is folded on both sides: "OBS64.exe" becomes "obs64.exe", which contains "obs".
        if (lower.find(text::to_lower(entry)) != std::string::npos) return true;
        // The unfolded bytes are tried as well, so an entry also matches when it stands in the
        // name exactly as listed.
        if (name.find(entry) != std::string_view::npos) return true;
    }
    return false;
}

std::vector<ProcessLoad> select_encoder_processes(const std::vector<ProcessLoad>& processes) {
    std::vector<ProcessLoad> encoders;
    for (const ProcessLoad& process : processes)
        if (is_encoder_process(process.name)) encoders.push_back(process);
    return encoders;
}

SceneSignals build_scene_signals(store::Connection& connection, const SceneInputs& inputs) {
    SceneSignals signals;
    // Exactly one of the two members is filled; a scene text other than "live" counts as normal.
    if (inputs.scene == kLiveScene)
        signals.live = live_signals(connection, inputs);
    else
        signals.normal = normal_signals(connection, inputs);
    return signals;
}

Result<SceneSignals> collect_scene_signals(const store::DataStoreState& store, const SceneInputs& inputs) {
    auto connection = store::open_window_reads(store);
    if (!connection) return fail(std::string(kSceneDbOpenError) + connection.error());
    return build_scene_signals(*connection, inputs);
}

}  // namespace pathlyra::ai::summary
