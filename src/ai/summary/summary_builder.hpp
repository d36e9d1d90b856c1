#pragma once
// Builds the data summary of a session's window: the history areas on a connection of their own, the PC
// and line probes side by side with them, then the scene signals; stores the document in the session.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/summary/summary_document.hpp"
#include "core/result.hpp"
#include "host/host_records.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::summary {

inline constexpr std::string_view kMetricsDbOpenError = "db open error: ";
inline constexpr std::string_view kNoDnsServer = "N/A";

// What the history areas of a window give.
struct SummaryMetrics {
    MetricsSummary metrics;
    DataDensity density;
    std::vector<Anomaly> anomalies;
    EnvironmentInfo environment;  // the system facts, the connection still as placeholders
};

// The operating system, the first processor's brand and the installed memory, read under `system_root`;
// the connection members are placeholders that the builder replaces.
EnvironmentInfo build_environment_info(const std::filesystem::path& system_root);

// Opens its own connection on the store's file; the live area is read only in the live scene.
Result<SummaryMetrics> collect_summary_metrics(const store::DataStoreState& store, std::string_view scene,
                                               std::int64_t start_ms, std::int64_t end_ms,
                                               const std::filesystem::path& system_root = "/");

// The probes of the PC and the line, at the moment of building. None of them reports an error.
struct SummaryProbes {
    std::filesystem::path system_root = "/";
    std::function<records::ActiveNetworkInfo()> active_network;
    std::function<std::string()> dns_server;  // an address or "N/A"
    std::function<std::string()> public_ip;   // an address or "N/A"
    std::function<TopProcesses()> top_processes;
};

// The fields of the active interface's own entry in the probe's list; none when no entry has its name.
InterfaceSignals interface_signals(const records::ActiveNetworkInfo& network);

// Builds, stores (summary_json, then the status "planning") and returns the document. Errors: the store's
// texts unchanged, "db open error: …", "db open (scene) error: …", or the failure of a step.
Result<DataSummary> build_data_summary(store::DataStoreState& store, const SummaryProbes& probes,
                                       std::string_view session_id, std::int64_t start_ms,
                                       std::int64_t end_ms);

}  // namespace pathlyra::ai::summary
