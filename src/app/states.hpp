#pragma once
// The managed states the shell creates at start-up (besides those of the store, live capture and the
// resource monitor, which their subsystems construct).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kDefaultAiModel = "Qwen3-235B-A22B";

// AI service address, key and model, in memory only. Readers needing all three lock them in field order.
struct AiSecretsState {
    Guarded<std::string> api_base_url;
    Guarded<std::string> api_key;
    Guarded<std::string> model{std::in_place, std::string(kDefaultAiModel)};
};

// A test's run counter: a run takes the incremented value as its token; a stop or a newer start
// increments it again, and the older run ends at its next check.
struct RunCounter {
    std::shared_ptr<std::atomic<std::uint64_t>> value = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::uint64_t begin_run() const { return value->fetch_add(1) + 1; }
    void cancel_runs() const { value->fetch_add(1); }
    bool is_current(std::uint64_t token) const { return value->load() == token; }
};

struct SpeedTestState {
    RunCounter runs;
};

struct LatencyTestState {
    RunCounter runs;
};

struct RouteTraceState {
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    Guarded<std::optional<std::int64_t>> tool_pid;
};

struct RouteProbeState {
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    Guarded<std::optional<std::shared_ptr<std::atomic<bool>>>> cancel_flag;
};

}  // namespace pathlyra::app
