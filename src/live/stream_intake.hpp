#pragma once
// Captured packets into the stream table, as the capture thread reads them, and the polled intervals that
// close the streams' rates and loss. A poll only reads what the capture has counted.
#include <cstdint>
#include <span>

#include "live/live_stream_state.hpp"

namespace pathlyra::region {
class IpRegionResolver;
}

namespace pathlyra::live {

// What the capture thread knows besides its packets when it hands them over.
struct CaptureReport {
    std::uint64_t dropped = 0;           // the capture's own drops so far (a total, never less than before)
    bool gap = false;                    // the capture was not reading for a while (a reopen)
    std::uint64_t settled_until_us = 0;  // capture time up to which every packet has been handed over
    std::uint64_t now_us = 0;            // wall time of the hand-over
    std::uint64_t gap_until_us = 0;      // wall time the capture read again after the gap
};

// Attributes `packets` to streams and counts them, under the main lock once for the whole batch.
void record_captured_packets(LiveStreamState& state, std::span<const CapturedPacket> packets,
                             const CaptureReport& report, SteadyTime now, region::IpRegionResolver* regions);

// Closes every stream's interval at the capture's clock.
void refresh_stream_rates(LiveStreamState& state);

}  // namespace pathlyra::live
