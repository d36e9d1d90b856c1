/*
 * Builds the program's core, opens its store and takes both down again. The expected order is
 * AppCore::start(), setup(), the commands, then shutdown(), which the destructor also calls.
 * Failures come back as texts in a Status or Result, and report_start_failure() turns such a text
 * into a stream line, a log entry, an optional dialog and an exit code. Commands share the states
 * held by AppCore, so these are cleared only after the lanes and the pool have finished.
 */
#include "app/startup.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include "app/subsystems.hpp"
#include "core/log.hpp"
#include "core/run_slot.hpp"
#include "store/store_startup.hpp"

namespace pathlyra::app {

StoreStep product_store_step() {
    return [](command::StateRegistry& states, const AppConfiguration& config) -> Status {
        // The configuration can carry an error in place of a data folder; it is reported here and
        // fails the set-up.
        if (!config.data_dir) return fail(config.data_dir.error());
        auto store = store::init_data_store(*config.data_dir);
        if (!store) return fail(store.error());
        states.add(std::move(*store));
        return {};
    };
}

Status run_setup_hook(command::StateRegistry& states, const AppConfiguration& config, const IconStep& icon,
                      const StoreStep& store) {
    if (icon) {
        try {
            icon();
        } catch (...) {
            // A window without its large icon is still usable.
        }
    }
    if (store) {
        // A thrown std::exception becomes a Status so that it gets the same prefix as a returned
        // error: disk full reads "data store init failed: disk full" either way.
        Status opened = [&]() -> Status {
            try {
                return store(states, config);
            } catch (const std::exception& error) {
                return fail(error.what());
            }
        }();
        if (!opened) return fail(std::string(kDataStoreInitFailedText) + opened.error());
    }
    return {};
}

int report_start_failure(const std::string& error, const StartFailureDialog& dialog, std::FILE* stream) {
    std::fprintf(stream, "pathlyra: %s\n", error.c_str());
    std::fflush(stream);
    log::error("start failed: {}", error);
    if (dialog) {
        // The configuration's own wording stays in the error stream; the staff member reads the cause.
        std::string_view cause = error;
        std::string prefix = std::string(kConfigBuildFailedText) + ": ";
        if (cause.starts_with(prefix)) cause.remove_prefix(prefix.size());
        dialog(std::string(cause));
    }
    return kStartFailedExitCode;
}

// Members are initialised in the order the class declares them, whatever the order here. The
// dispatcher's initialiser dereferences pool_ and lanes_, so both must stay declared before it.
AppCore::AppCore(AppConfiguration config)
    : config_(std::move(config)),
      pool_(std::make_unique<TaskPool>()),
      lanes_(std::make_unique<command::SerialLanes>()),
      dispatcher_(std::make_unique<command::Dispatcher>(registry_, command::Handle(events_, states_, *pool_),
                                                        *lanes_)) {}

AppCore::~AppCore() {
    shutdown();
}

Result<std::unique_ptr<AppCore>> AppCore::start(const StartOptions& options) {
    if (options.log_folder) {
        // A program without its log still works; the reason goes to the error stream once.
        if (auto opened = log::open_log(*options.log_folder); !opened)
            std::fprintf(stderr, "pathlyra: no log: %s\n", opened.error().c_str());
    }
    auto config = build_on_large_stack([&] { return build_configuration(options); });
    if (!config) return fail(config.error());
    std::unique_ptr<AppCore> core(new AppCore(std::move(*config)));
    std::string settings_folder = core->config_.deployment.found
                                      ? core->config_.deployment.source.parent_path().string()
                                      : std::string();
    // Setup takes the address of the values inside config_, so this has to wait until the
    // configuration sits in the heap-held core. Returning the unique_ptr later does not move it.
    install_subsystems(
        core->registry_,
        command::Setup{&core->config_.deployment.values, options.clock ? options.clock : &system_clock(),
                       options.config_folder.value_or(std::filesystem::path()), settings_folder,
                       options.tool_folder.value_or(executable_dir().value_or(std::filesystem::path())),
                       core->config_.deployment.source});
    if (options.extra_commands) options.extra_commands(core->registry_);
    log::info("core started: {} commands, settings from {}", core->registry_.commands().size(),
              core->config_.deployment.found ? core->config_.deployment.source.string() : "no file");
    return core;
}

Status AppCore::setup(const IconStep& icon, const StoreStep& store) {
    auto ready = run_setup_hook(states_, config_, icon, store);
    if (!ready) log::error("start-up failed: {}", ready.error());
    return ready;
}

void AppCore::stop_runs() {
    for (const auto& slot : registry_.run_slots()) slot->close();
}

void AppCore::shutdown() {
    // Makes the destructor's call do nothing after an explicit shutdown().
    if (shut_down_) return;
    shut_down_ = true;
    stop_runs();
    lanes_->drain();
    pool_->shutdown();  // runs what is queued and joins every thread
    // The ten seconds are given to each slot in turn, not to the whole loop; a slot that misses
    // its time is logged and the next one is still waited for.
    for (const auto& slot : registry_.run_slots()) {
        if (!slot->stop_and_wait(std::chrono::seconds(10))) log::error("a run did not end at shutdown");
    }
    states_.clear();
    log::info("core shut down");
}

}  // namespace pathlyra::app
