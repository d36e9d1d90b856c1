#pragma once
// Start-up below the window, shared by the window program and the test bridge: the configuration built on
// its own thread, every subsystem installed, and the set-up hook that runs once the window exists (icon,
// then the history store) before any command is served. Shutting down stops the runs, drains the sync
// lanes and the pool, and only then destroys the states.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/app_config.hpp"
#include "command/dispatcher.hpp"
#include "command/registry.hpp"
#include "command/serial_lanes.hpp"
#include "command/state_registry.hpp"
#include "core/event_bus.hpp"
#include "core/result.hpp"
#include "core/task_pool.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kDataStoreInitFailedText = "data store init failed: ";
// The exit code of a start that failed before the window served anything.
inline constexpr int kStartFailedExitCode = 101;

// Shows a failed start's cause to the staff member; supplied by the window when a display is open.
using StartFailureDialog = std::function<void(const std::string& cause)>;

// Tells a start that failed: the error stream always gets the whole line (a desktop launch has no
// terminal, so a dialog shows the cause too when there is one). Returns the process's exit code.
int report_start_failure(const std::string& error, const StartFailureDialog& dialog,
                         std::FILE* stream = stderr);

// Sets the main window's icon; supplied by the window. Its failures are dropped.
using IconStep = std::function<void()>;
// Opens the history store and registers its state; its error text becomes the cause of the failed start.
using StoreStep = std::function<Status(command::StateRegistry& states, const AppConfiguration& config)>;

// The store step of the product: opens the history store in the configuration's data folder.
StoreStep product_store_step();

Status run_setup_hook(command::StateRegistry& states, const AppConfiguration& config, const IconStep& icon,
                      const StoreStep& store);

class AppCore {
  public:
    // Builds the configuration on its large-stack thread, then installs every subsystem.
    static Result<std::unique_ptr<AppCore>> start(const StartOptions& options);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // The set-up hook: call once the main window exists and before the first command.
    Status setup(const IconStep& icon, const StoreStep& store = product_store_step());

    // Stops every run, and every run begun from now on, without waiting: the first step of ending the
    // program, so that requests in flight and the pool have nothing long left to wait for.
    void stop_runs();
    // Stops every run, waits for the sync lanes and the pool to finish, then drops the states. Commands
    // invoked afterwards answer that they ended without an answer. Called by the destructor too.
    void shutdown();

    EventBus& events() { return events_; }
    command::StateRegistry& states() { return states_; }
    const command::Registry& registry() const { return registry_; }
    const command::Dispatcher& dispatcher() const { return *dispatcher_; }
    const AppConfiguration& configuration() const { return config_; }

  private:
    explicit AppCore(AppConfiguration config);

    EventBus events_;
    command::StateRegistry states_;
    command::Registry registry_{states_};
    AppConfiguration config_;
    std::unique_ptr<TaskPool> pool_;
    std::unique_ptr<command::SerialLanes> lanes_;
    std::unique_ptr<command::Dispatcher> dispatcher_;
    bool shut_down_ = false;
};

}  // namespace pathlyra::app
