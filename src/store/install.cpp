/*
 * Registers the commands that clear the history, run the retention clean-up, and read or change
 * the persistence settings. The handlers hold no state of their own: they work on the shared
 * DataStoreState and pass the request to a store function. Those that clear, clean up or save send
 * the answer through told_to_staff.
 */
#include "store/install.hpp"

#include "command/declare.hpp"
#include "store/data_store_state.hpp"
#include "store/history_fault.hpp"
#include "store/retention.hpp"
#include "store/settings.hpp"

namespace pathlyra::store {

// The store's own state is added by the set-up step that opens the history file.
void install(command::Registry& registry, const command::Setup&) {
    using namespace command;
    using enum command::Mode;
    add(registry, "db_clear_all", sync_long, state<DataStoreState>("state"),
        [](DataStoreState& store) { return told_to_staff(store, clear_all_history(store)); });
    add(registry, "db_clear_module", sync_long, arg<std::string>("module"), state<DataStoreState>("state"),
        [](std::string module, DataStoreState& store) {
            // A refusal that begins with kUnknownModulePrefix comes back unchanged.
            return told_to_staff(store, clear_module_history(store, module));
        });
    add(registry, "run_data_retention_cleanup", sync_long, state<DataStoreState>("state"),
        [](DataStoreState& store) {
            // The clock is read when the command runs, not when it is registered.
            return told_to_staff(store, run_data_retention(store, store.now_ms()));
        });
    add(registry, "get_data_persistence_settings", sync, state<DataStoreState>("state"),
        [](DataStoreState& store) -> Result<DataPersistenceSettings> {
            // Returned without told_to_staff, so its text is not reworded.
            return get_cached_persistence_settings(store);
        });
    add(registry, "set_data_persistence_settings", sync, state<DataStoreState>("state"),
        arg<DataPersistenceSettings>("settings"),
        [](DataStoreState& store, DataPersistenceSettings settings) {
            return told_to_staff(store, set_data_persistence_settings(store, settings));
        });
}

}  // namespace pathlyra::store
