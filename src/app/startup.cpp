#include "app/startup.hpp"

#include <exception>

#include "app/command_bindings.hpp"
#include "app/live_stream_state.hpp"
#include "app/resource_monitor_state.hpp"
#include "app/states.hpp"
#include "speed/speed_test.hpp"
#include "store/store_startup.hpp"

namespace pathlyra::app {

StoreStep product_store_step() {
    return [](StateRegistry& states, const AppConfiguration& config) -> Status {
        auto store = store::init_data_store(config.data_dir);
        if (!store) return fail(store.error());
        states.add(std::move(*store));
        return {};
    };
}

void register_states(StateRegistry& states) {
    states.add(std::make_shared<AiSecretsState>());
    states.add(std::make_shared<SpeedTestState>());
    states.add(std::make_shared<LatencyTestState>());
    states.add(std::make_shared<ResourceMonitorState>());
    states.add(std::make_shared<RouteTraceState>());
    states.add(std::make_shared<RouteProbeState>());
    states.add(std::make_shared<LiveStreamState>());
}

Status run_setup_hook(StateRegistry& states, const AppConfiguration& config, const IconStep& icon,
                      const StoreStep& store) {
    if (icon) {
        try {
            icon();
        } catch (...) {
            // A window without its large icon is still usable.
        }
    }
    if (store) {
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

AppCore::AppCore() : dispatcher_(table_, AppHandle(events_, states_)) {}

Result<std::unique_ptr<AppCore>> AppCore::start(const StartOptions& options) {
    std::unique_ptr<AppCore> core(new AppCore());
    register_states(core->states_);
    bind_all_commands(core->table_);
    auto config = build_on_large_stack([&] { return build_configuration(options); });
    if (!config) return fail(config.error());
    core->config_ = std::move(*config);
    speed::configure_speed_test_server(
        speed::speed_test_server_from_setting(core->config_.deployment.find(speed::kSpeedTestServerSetting)));
    return core;
}

Status AppCore::setup(const IconStep& icon, const StoreStep& store) {
    return run_setup_hook(states_, config_, icon, store);
}

}  // namespace pathlyra::app
