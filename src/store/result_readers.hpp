#pragma once
// Readers for the resource chart and for the AI analysis of a time window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

struct ResourceChartPoint {
    std::int64_t ts_ms = 0;
    float cpu_pct = 0;
    float memory_pct = 0;
    std::optional<std::uint32_t> disk_active_pct;
    std::optional<std::uint32_t> gpu_pct;
    std::int64_t net_rx_bps = 0;
    std::int64_t net_tx_bps = 0;
    bool is_anomaly = false;

    bool operator==(const ResourceChartPoint&) const = default;
};

constexpr auto json_record(std::type_identity<ResourceChartPoint>) {
    using namespace pathlyra::json;
    using P = ResourceChartPoint;
    return record<P>("ResourceChartPoint", field("ts_ms", &P::ts_ms), field("cpu_pct", &P::cpu_pct),
                     field("memory_pct", &P::memory_pct), field("disk_active_pct", &P::disk_active_pct),
                     field("gpu_pct", &P::gpu_pct), field("net_rx_bps", &P::net_rx_bps),
                     field("net_tx_bps", &P::net_tx_bps), field("is_anomaly", &P::is_anomaly));
}

// Every resource sample strictly after `since_ms`, oldest first.
Result<std::vector<ResourceChartPoint>> query_resource_chart(DataStoreState& state, std::int64_t since_ms);

// The window's measurements as compact JSON text: resource samples and the live push-stream series thinned
// to about one row per hour of window length, latency samples of the scene (those of sites that were pinged,
// lost ones among them) and speed results in full.
Result<std::string> query_history_window(DataStoreState& state, std::string_view scene, std::int64_t start_ms,
                                         std::int64_t end_ms);

// Every `step`-th snapshot of the window with the figures of its push streams.
Result<std::vector<json::Json>> query_push_stream_series(Connection& connection, std::int64_t start_ms,
                                                         std::int64_t end_ms, std::int64_t step);

// The two thinned window queries, for their plans.
extern const std::string_view kResourceWindowSql;
extern const std::string_view kPushStreamSql;

// Time of day at UTC+08:00 as "HH:MM:SS"; "??:??:??" outside the calendar's range.
std::string format_hms(std::int64_t ts_ms);

}  // namespace pathlyra::store
