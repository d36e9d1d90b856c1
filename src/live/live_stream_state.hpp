#pragma once
// The state of live capture: targets, enabled presets, what preset discovery found, the stream table with
// the capture's own progress, the snapshot ring and the two flags, under one owner.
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

// The one owner of live capture's state, its flags and its locks. Not copyable: commands hold a reference,
// and the capture thread, the name refresh and the preset watcher each hold one shared_ptr to it (so it is
// made with std::make_shared) for as long as their run lasts.
class LiveStreamState : public std::enable_shared_from_this<LiveStreamState> {
  public:
    LiveStreamState() = default;
    LiveStreamState(const LiveStreamState&) = delete;
    LiveStreamState& operator=(const LiveStreamState&) = delete;

    // Lock order, outermost first: start_mutex, then inner, then at most one of tracked_ips,
    // preset_overrides or the region resolver's own lock. start_mutex alone may be held across I/O (a
    // start's store rows and device lookup).

    // Starts, stops, and a capture thread's end, one at a time.
    std::mutex start_mutex;
    Guarded<LiveStreamInner> inner;
    Guarded<std::vector<IpAddress>> tracked_ips;
    Guarded<store::PresetProcessNames> preset_overrides;
    std::atomic<bool> running = false;
    std::atomic<bool> filter_dirty = false;
    // The generation of captures: each start begins a run, a stop or a newer start ends it, and the
    // capture thread, the name refresh and the preset watcher live no longer than their run.
    RunSlot runs;
};

inline constexpr std::string_view kLockErrorPrefix = "lock error: ";

// "lock error: " and the lock's own description.
inline std::string lock_error(const std::string& why) {
    return std::string(kLockErrorPrefix) + why;
}

// Sets filter_dirty while a capture runs; outside a capture the next start builds from the state.
inline void mark_filter_dirty(LiveStreamState& state) {
    if (state.running.load()) state.filter_dirty.store(true);
}

}  // namespace pathlyra::live
