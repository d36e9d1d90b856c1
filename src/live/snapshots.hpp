#pragma once
// Live snapshots: the stream table's intervals closed at the poll, the table turned into rows with rounded
// measures, the in-memory ring of the last 720 snapshots, and storing while a live run is open.
#include <optional>

#include "core/result.hpp"
#include "live/live_environment.hpp"
#include "live/live_stream_state.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::region {
class IpRegionResolver;
}

namespace pathlyra::live {

double stream_stability_pct(const LiveStreamStats& stats);
std::optional<double> stream_rtt_p95(const LiveStreamStats& stats);
bool is_upload_stream(const LiveStreamStats& stats, SteadyTime now);
std::string capture_status_text(const CaptureStatus& status);
records::LiveStreamRow build_stream_row(const LiveStreamStats& stats, SteadyTime now,
                                        region::IpRegionResolver* regions);
Result<records::LiveSnapshot> build_live_snapshot(LiveStreamState& state, const LiveEnvironment& environment,
                                                  region::IpRegionResolver* regions);

Result<records::LiveSnapshot> get_live_snapshot(LiveStreamState& state, store::DataStoreState& store,
                                                const LiveEnvironment& environment);
Result<std::vector<records::LiveSnapshot>> get_live_history(LiveStreamState& state,
                                                            std::optional<std::uint64_t> limit);
Status clear_live_history(LiveStreamState& state);

}  // namespace pathlyra::live
