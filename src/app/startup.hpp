#pragma once
// Start-up below the window, shared by the window program and the test bridge: the managed states in their
// fixed order, the command bodies, the configuration built on its own thread, and the set-up hook that runs
// once the window exists (icon, then the history store) before any command is served.
#include <functional>
#include <memory>

#include "app/app_config.hpp"
#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "core/event_bus.hpp"
#include "core/result.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kDataStoreInitFailedText = "data store init failed: ";
// The exit code of a start that failed before the window served anything.
inline constexpr int kStartFailedExitCode = 101;

// Sets the main window's icon; supplied by the window. Its failures are dropped.
using IconStep = std::function<void()>;
// Opens the history store and registers its state; its error text becomes the cause of the failed start.
using StoreStep = std::function<Status(StateRegistry& states, const AppConfiguration& config)>;

// The store step of the product: opens the history store in the configuration's data folder.
StoreStep product_store_step();

// AiSecretsState, SpeedTestState, LatencyTestState, ResourceMonitorState, RouteTraceState, RouteProbeState,
// LiveStreamState, in this order.
void register_states(StateRegistry& states);

Status run_setup_hook(StateRegistry& states, const AppConfiguration& config, const IconStep& icon,
                      const StoreStep& store);

class AppCore {
  public:
    // Registers the states, binds every command and builds the configuration on its large-stack thread.
    static Result<std::unique_ptr<AppCore>> start(const StartOptions& options);

    // The set-up hook: call once the main window exists and before the first command.
    Status setup(const IconStep& icon, const StoreStep& store = product_store_step());

    EventBus& events() { return events_; }
    StateRegistry& states() { return states_; }
    CommandTable& commands() { return table_; }
    const Dispatcher& dispatcher() const { return dispatcher_; }
    const AppConfiguration& configuration() const { return config_; }

  private:
    AppCore();

    EventBus events_;
    StateRegistry states_;
    CommandTable table_;
    Dispatcher dispatcher_;
    AppConfiguration config_;
};

}  // namespace pathlyra::app
