#pragma once
// The four tools that read stored measurements of a time window: raw metric rows, route trace digests,
// optical-line results and live-capture snapshots. Each opens its own connection for the call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ai/tools/tool.hpp"

namespace pathlyra::ai::tools {

std::unique_ptr<Tool> make_query_metrics_tool();
std::unique_ptr<Tool> make_query_trace_history_tool();
std::unique_ptr<Tool> make_query_optical_history_tool();
std::unique_ptr<Tool> make_query_live_history_tool();

// The blocking parts, each on a connection of its own.
Result<json::Json> query_metric_rows(const store::DataStoreState& store, const std::string& metric_type,
                                     std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit);
Result<json::Json> query_trace_rows(const store::DataStoreState& store, std::int64_t start_ms,
                                    std::int64_t end_ms, const std::optional<std::string>& target,
                                    const std::string& mode, std::int64_t limit);
Result<json::Json> query_optical_rows(const store::DataStoreState& store, std::int64_t start_ms,
                                      std::int64_t end_ms, std::int64_t limit);
Result<json::Json> query_live_history_rows(const store::DataStoreState& store, std::int64_t start_ms,
                                           std::int64_t end_ms, std::int64_t limit, bool include_streams);

}  // namespace pathlyra::ai::tools
