/*
 * Keeps the open resource run in the shared state in step with its record in the store. Both
 * operations hold `current_run_id` to their end, store calls included, so a start and a finish
 * cannot interleave.
 */
#include "host/resource_runs.hpp"

#include "core/log.hpp"
#include "store/history_fault.hpp"
#include "store/runs.hpp"

namespace pathlyra::host {

Status start_resource_run(ResourceMonitorState& state, store::DataStoreState& store,
                          const std::optional<std::string>& scene) {
    auto run = state.current_run_id.lock();
    if (!run) return fail(run.error());
    // Emptied before the close, so a failed close or create leaves no run open.
    if (auto previous = std::exchange(**run, std::nullopt)) {
        if (auto closed = store::close_resource_run(store, *previous, std::nullopt); !closed)
            log::warn("resource run {} not closed: {}", *previous, closed.error());
    }
    auto created = store::create_resource_run(store, scene.value_or("normal"));
    // Locked second, after `current_run_id`, as the state's lock order requires.
    auto unsaved = state.unsaved.lock();
    if (!unsaved) return fail(unsaved.error());
    // The monitor runs on without its history: its snapshots carry why nothing is kept.
    if (!created) {
        log::warn("resource run not opened: {}", created.error());
        **unsaved = store::unsaved_notice(store, created.error());
        return {};
    }
    log::info("resource run {} opened", *created);
    **run = std::move(*created);
    (**unsaved).reset();
    return {};
}

Status finish_resource_run(ResourceMonitorState& state, store::DataStoreState& store) {
    auto run = state.current_run_id.lock();
    if (!run) return fail(run.error());
    // The id is gone even if the close fails, so a second call finds no run and succeeds.
    auto open = std::exchange(**run, std::nullopt);
    if (!open) return {};
    auto closed = store::close_resource_run(store, *open, std::nullopt);
    log::info("resource run {} closed{}", *open, closed ? "" : ": " + closed.error());
    // Unlike a start, a finish reports a failed close to its caller.
    if (!closed) return fail(store::unsaved_notice(store, closed.error()));
    return closed;
}

}  // namespace pathlyra::host
