/*
 * Runs route traces against a data store in a temporary folder and keeps a copy of each trace
 * payload the bus delivers. open() has to succeed before trace(), which dereferences the store
 * pointer that open() sets. The listener and the reading test share the event list under one
 * mutex.
 */
#pragma once
// What a trace test needs around the run: a store of its own, and every "route_trace" event recorded.
#include <mutex>
#include <string>
#include <vector>

#include "route/route_states.hpp"
#include "route/route_trace.hpp"
#include "store/store_startup.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

class TraceRecorder {
  public:
    Status open() {
        auto opened = store::init_data_store(data_dir.path());
        if (!opened) return fail(opened.error());
        data_store = *opened;
        bus.listen(std::string(route::kRouteTraceEvent), [this](const json::Json& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back(payload);
        });
        return {};
    }
    Result<std::vector<route::TraceHop>> trace(const std::string& tool, std::string target,
                                               std::uint32_t hops, std::uint64_t timeout_ms) {
        route::RouteTraceContext context{bus, *data_store, state, tool};
        return route::perform_route_trace(context, {std::move(target), hops, timeout_ms, std::nullopt});
    }
    // Hands out a copy made under the lock, so a test can walk it while further events arrive.
    std::vector<json::Json> received() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void forget_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Declared before data_store so that it is destroyed later: the folder is removed after this
    // recorder has let go of the store.
    TempDir data_dir;
    std::shared_ptr<store::DataStoreState> data_store;
    EventBus bus;
    route::RouteTraceState state;

  private:
    std::mutex mutex_;
    std::vector<json::Json> events_;
};

}  // namespace pathlyra::test_support
