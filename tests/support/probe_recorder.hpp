#pragma once
// What a probe test needs around the run: a store of its own, a task pool made on the caller's thread (so
// that its threads share the caller's network namespace), the real capture helper, and every
// "route_probe" event recorded.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/task_pool.hpp"
#include "platform/name_resolver.hpp"
#include "route/probe_flow.hpp"
#include "route/route_probe.hpp"
#include "route/route_states.hpp"
#include "store/settings.hpp"
#include "store/store_startup.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

class ProbeRecorder {
  public:
    Status open() {
        auto opened = store::init_data_store(data_dir.path());
        if (!opened) return fail(opened.error());
        data_store = *opened;
        environment = std::make_shared<route::RouteProbeEnvironment>();
        environment->sniffer.helper.program =
            std::filesystem::path(PATHLYRA_PROGRAM_DIR) / "pathlyra-capture";
        environment->resolve = platform::resolve_host;
        bus.listen(std::string(route::kRouteProbeEvent), [this](const json::Json& payload) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(payload);
            }
            changed_.notify_all();
        });
        return {};
    }
    // Settings as the settings command saves them (normalised); the failure text otherwise.
    Status settle_settings(route::RouteProbeSettings settings) {
        auto saved = store::set_route_probe_settings(*data_store, std::move(settings));
        if (!saved) return fail(saved.error());
        return {};
    }
    // Launches on a pool made by the calling thread; the refusal's text when the launch refuses the target.
    Status launch(std::optional<std::string> target, std::optional<std::uint16_t> port = std::nullopt) {
        if (!pool) pool = std::make_unique<TaskPool>(TaskPool::Limits{2, 128, 10'000});
        auto launched =
            route::launch_route_probe({bus, *data_store, state, *pool, environment}, target, port);
        if (!launched) return fail(launched.error());
        return {};
    }
    // The first "done" or "error" event from `from` on, or none within `limit`.
    std::optional<json::Json> wait_end(std::chrono::milliseconds limit, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<json::Json> end;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < events_.size(); ++i)
                if (events_[i]["phase"] == "done" || events_[i]["phase"] == "error") {
                    end = events_[i];
                    return true;
                }
            return false;
        });
        return end;
    }
    std::vector<json::Json> received(std::string_view phase = "") {
        std::lock_guard lock(mutex_);
        std::vector<json::Json> out;
        for (const auto& event : events_)
            if (phase.empty() || event["phase"] == std::string(phase)) out.push_back(event);
        return out;
    }
    // Ends the pool's work before the namespace goes.
    void finish() {
        route::cancel_route_probe(state);
        pool.reset();
    }
    ~ProbeRecorder() { finish(); }

    TempDir data_dir;
    std::shared_ptr<store::DataStoreState> data_store;
    EventBus bus;
    route::RouteProbeState state;
    std::shared_ptr<route::RouteProbeEnvironment> environment;
    std::unique_ptr<TaskPool> pool;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json::Json> events_;
};

}  // namespace pathlyra::test_support
