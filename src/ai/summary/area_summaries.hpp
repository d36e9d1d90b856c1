#pragma once
// The per-area summaries of a window [start_ms, end_ms] (inclusive), each read on the given connection.
// None reports an error: an area whose statement cannot run, or that has no readable row, is absent.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/summary/summary_document.hpp"
#include "store/summary_window_reads.hpp"

namespace pathlyra::ai::summary {

// Rows of sites to which no request was sent count in no figure; with `unsent_rows` given, it is set to
// their number, those that do not read included.
std::optional<LatencySummary> summarize_latency(store::Connection& connection, std::int64_t start_ms,
                                                std::int64_t end_ms, std::uint64_t* unsent_rows = nullptr);
std::optional<SpeedSummary> summarize_speed(store::Connection& connection, std::int64_t start_ms,
                                            std::int64_t end_ms);
// Both process lists are left empty: they describe the moment of building, not the window.
std::optional<ResourceSummary> summarize_resource(store::Connection& connection, std::int64_t start_ms,
                                                  std::int64_t end_ms);
std::optional<OpticalSummary> summarize_optical(store::Connection& connection, std::int64_t start_ms,
                                                std::int64_t end_ms);
std::optional<TraceSummary> summarize_trace(store::Connection& connection, std::int64_t start_ms,
                                            std::int64_t end_ms);
// Push streams only; none when the window holds no readable snapshot.
std::optional<LiveSummary> summarize_live(store::Connection& connection, std::int64_t start_ms,
                                          std::int64_t end_ms);

// Rows per source against what the window's length calls for; the live snapshots count only in the live
// scene. The latency rows of sites to which no request was sent (their number as summarize_latency gives
// it) are no samples.
DataDensity assess_data_density(store::Connection& connection, std::int64_t start_ms, std::int64_t end_ms,
                                std::string_view scene, std::uint64_t unsent_latency_rows = 0);

// Rolling z-score episodes of the latency, cpu and download series, latency first; `correlatedWith` filled.
std::vector<Anomaly> detect_all_anomalies(store::Connection& connection, std::int64_t start_ms,
                                          std::int64_t end_ms);

using SeriesPoint = store::WindowPoint;
// The episodes of one series, oldest first; `type` names the records.
std::vector<Anomaly> detect_series_anomalies(const std::vector<SeriesPoint>& points, std::string_view type);
// Every record lists the ids of the others that overlap it in time (bounds included).
void correlate_anomalies(std::vector<Anomaly>& anomalies);

}  // namespace pathlyra::ai::summary
