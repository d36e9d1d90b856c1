#pragma once
// The one shared state of live capture: targets, enabled presets, what preset discovery found, the stream
// table with the capture's own progress, the snapshot ring and the two flags. Lock order: the main lock
// (inner), then at most one of tracked_ips, preset_overrides or the region resolver's own lock.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/guarded.hpp"
#include "core/net/ip_address.hpp"
#include "core/run_slot.hpp"
#include "live/captured_packet.hpp"
#include "live/live_records.hpp"
#include "live/stream_stats.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::live {

using SteadyTime = std::chrono::steady_clock::time_point;

struct LiveTarget {
    std::string input;           // trimmed
    std::vector<IpAddress> ips;  // in text order, no repeats, never empty
    bool operator==(const LiveTarget&) const = default;
};

struct CaptureStopped {};
struct CaptureRunning {};
struct CaptureError {
    std::string message;
};
using CaptureStatus = std::variant<CaptureStopped, CaptureRunning, CaptureError>;

inline constexpr std::size_t kHistoryCapacity = 720;

// How far the capture has come: the capture time of the newest packet counted (the clock the rates run on)
// and the packets the capture lost on its own way (the helper's kernel buffer), with one event per report of
// new drops or per gap in the capture (a reopen) and the recent times they may have hit; and how many times
// the helper has opened the device, so that whoever starts or refilters a capture can tell it runs.
struct CaptureProgress {
    // Helper streams of this capture whose header has been read: each one is capturing from then on.
    std::uint64_t streams_opened = 0;
    std::uint64_t clock_us = 0;
    std::uint64_t dropped = 0;
    std::uint64_t drop_events = 0;
    DropWindows drop_windows;
};

struct LiveStreamInner {
    std::vector<LiveTarget> targets;
    std::deque<records::LiveSnapshot> history;
    std::vector<IpAddress> local_ips;
    std::optional<std::string> interface;
    std::optional<std::string> run_id;
    // Why the history has not kept this capture's snapshots, from a failed write until one succeeds.
    std::optional<std::string> unsaved;
    CaptureStatus capture_status = CaptureStopped{};
    std::unordered_map<LiveStreamKey, LiveStreamStats, LiveStreamKeyHash> streams;
    CaptureProgress capture;
    std::set<std::string> enabled_presets;
    std::map<IpAddress, SteadyTime> discovered_ips;
    std::map<std::uint16_t, SteadyTime> discovered_udp_ports;
    std::map<IpAddress, std::pair<std::string, SteadyTime>> ip_process_names;
    std::map<std::uint16_t, std::pair<std::string, SteadyTime>> port_process_names;
};

struct LiveStreamState {
    std::shared_ptr<Guarded<LiveStreamInner>> inner = std::make_shared<Guarded<LiveStreamInner>>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> filter_dirty = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<std::vector<IpAddress>>> tracked_ips =
        std::make_shared<Guarded<std::vector<IpAddress>>>();
    std::shared_ptr<Guarded<store::PresetProcessNames>> preset_overrides =
        std::make_shared<Guarded<store::PresetProcessNames>>();

    // The generation of captures: each start begins a run, a stop or a newer start ends it, and the
    // capture thread, the name refresh and the preset watcher live no longer than their run.
    std::shared_ptr<RunSlot> runs = std::make_shared<RunSlot>();
    // Starts, and a capture thread's end, one at a time.
    std::shared_ptr<std::mutex> start_mutex = std::make_shared<std::mutex>();
};

inline constexpr std::string_view kLockErrorPrefix = "lock error: ";

// "lock error: " and the lock's own description.
inline std::string lock_error(const std::string& why) {
    return std::string(kLockErrorPrefix) + why;
}

// Sets filter_dirty while a capture runs; outside a capture the next start builds from the state.
inline void mark_filter_dirty(const LiveStreamState& state) {
    if (state.running->load()) state.filter_dirty->store(true);
}

}  // namespace pathlyra::live
