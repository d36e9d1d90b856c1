/*
 * Ties command names to the store functions behind them. Each handler takes the shared
 * DataStoreState from its call, reads an argument if it needs one, and turns the outcome into JSON
 * text or an error. The clearing and retention handlers pass on just the database path, while the
 * settings handlers pass the whole state, which holds the cached copies.
 */
#include "store/store_commands.hpp"

#include "store/data_store_state.hpp"
#include "store/retention.hpp"
#include "store/settings.hpp"

namespace pathlyra::store {

namespace {

Result<app::JsonText> null_or_error(const Status& status) {
    if (!status) return fail(status.error());
    return app::null_answer();
}

// Answers with the record the setter returned, not with the argument it was given.
template <class T>
Result<app::JsonText> record_or_error(const Result<T>& value) {
    if (!value) return fail(value.error());
    return app::answer(*value);
}

}  // namespace

void bind_store_commands(app::CommandTable& table) {
    table.bind("db_clear_all", [](app::CommandCall& call) {
        return null_or_error(clear_all_history(call.state<DataStoreState>().db_path));
    });
    table.bind("db_clear_module", [](app::CommandCall& call) {
        return null_or_error(
            clear_module_history(call.state<DataStoreState>().db_path, call.arg<std::string>("module")));
    });
    table.bind("run_data_retention_cleanup", [](app::CommandCall& call) {
        auto& state = call.state<DataStoreState>();
        return null_or_error(run_data_retention(state.db_path, state.now_ms()));
    });
    // The return type is spelled out because deduction would take whatever type app::answer
    // returns.
    table.bind("get_data_persistence_settings", [](app::CommandCall& call) -> Result<app::JsonText> {
        return app::answer(get_cached_persistence_settings(call.state<DataStoreState>()));
    });
    // The name in the check list and the one given to call.arg must stay the same.
    table.bind("set_data_persistence_settings",
               [](app::CommandCall& call) {
                   return record_or_error(set_data_persistence_settings(
                       call.state<DataStoreState>(), call.arg<DataPersistenceSettings>("settings")));
               },
               {{"settings", app::check_record<DataPersistenceSettings>()}});
    table.bind("get_route_probe_settings", [](app::CommandCall& call) -> Result<app::JsonText> {
        return app::answer(get_cached_route_probe_settings(call.state<DataStoreState>()));
    });
    table.bind("set_route_probe_settings",
               [](app::CommandCall& call) {
                   return record_or_error(set_route_probe_settings(
                       call.state<DataStoreState>(), call.arg<route::RouteProbeSettings>("settings")));
               },
               {{"settings", app::check_record<route::RouteProbeSettings>()}});
}

}  // namespace pathlyra::store
