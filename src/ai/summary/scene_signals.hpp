#pragma once
// Facts chosen for the use the line is diagnosed for: the push streams, their encoders and the route to
// their server in the live scene; per-site latency, per-target traces, the interface, the top processes
// and the unfinished runs otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/summary/summary_document.hpp"
#include "core/result.hpp"
#include "store/summary_window_reads.hpp"

namespace pathlyra::ai::summary {

inline constexpr std::string_view kSceneDbOpenError = "db open (scene) error: ";

// Live-streaming companion and broadcasting programs, matched as substrings of a process name.
bool is_encoder_process(std::string_view name);
std::vector<ProcessLoad> select_encoder_processes(const std::vector<ProcessLoad>& processes);

struct SceneInputs {
    std::string scene;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    MetricsSummary metrics;
    TopProcesses top;
    InterfaceSignals interface_info;
};

SceneSignals build_scene_signals(store::Connection& connection, const SceneInputs& inputs);

// Opens its own connection on the store's file.
Result<SceneSignals> collect_scene_signals(const store::DataStoreState& store, const SceneInputs& inputs);

}  // namespace pathlyra::ai::summary
