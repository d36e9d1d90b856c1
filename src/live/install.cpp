/*
 * Registers the live capture commands and builds what they work with: one LiveStreamState, held by
 * the registry's states, and one LiveEnvironment shared by the handlers. A handler receives the
 * arguments and states its command declares and passes them on to the capture, snapshot, target or
 * preset functions. The environment is filled in before the first handler copies its pointer, and
 * the handlers see it as const. Several commands ask afresh whether capture is installed and
 * report it differently: as a bool, a reason text or an empty device.
 */
#include "live/install.hpp"

#include <unistd.h>

#include "command/declare.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"
#include "live/capture_control.hpp"
#include "live/live_stream_state.hpp"
#include "live/preset_commands.hpp"
#include "live/preset_discovery.hpp"
#include "live/presets.hpp"
#include "live/snapshots.hpp"
#include "live/targets.hpp"
#include "platform/ip_configuration.hpp"
#include "platform/packet_capture.hpp"
#include "region/ip_region.hpp"
#include "store/history_fault.hpp"
#include "store/settings.hpp"

namespace pathlyra::live {

namespace {

// What the installer step answers: one of three texts, or why it failed.
struct CaptureInstallShape {
    static constexpr std::string_view name = "NpcapInstallResult";
    static constexpr std::string_view ts =
        "'installed' | 'alreadyInstalled' | 'userCancelled' | { failed: string }";
};

// Matches the index of the default route against the interface list: with index 3 and interfaces 1
// and 3, the second is the answer. Nothing comes back when the configuration cannot be read, has
// no default index, or names an index missing from the list.
std::optional<DefaultRouteInterface> default_route_interface() {
    auto configuration = platform::read_ip_configuration("/", std::chrono::milliseconds(2000));
    if (!configuration || !configuration->default_index) return std::nullopt;
    for (const auto& interface : configuration->interfaces)
        if (interface.index == *configuration->default_index)
            return DefaultRouteInterface{interface.name, interface.ipv4};
    return std::nullopt;
}

// A body's exception becomes "task failed: …", the way a failed background task answers.
template <class Work>
auto as_task(Work work) -> decltype(work()) {
    // Exceptions derived from std::exception become an error; anything else thrown passes through.
    // The return type is that of the work itself, so it has to be one that the value of fail()
    // converts to.
    try {
        return work();
    } catch (const std::exception& error) {
        return fail(std::string("task failed: ") + error.what());
    }
}

}  // namespace

// The registry and the clock in setup have to outlive the registered handlers, because the
// environment they share refers to both by plain pointer.
void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    auto live = std::make_shared<LiveStreamState>();
    registry.states().add(live);
    // The slot lives inside the owner, which the registry keeps alive with it.
    registry.add_run_slot(std::shared_ptr<RunSlot>(live, &live->runs));

    auto environment = std::make_shared<LiveEnvironment>();
    environment->clock = setup.clock;
    environment->helper.program =
        setup.tool_path(platform::kCaptureHelperName, platform::kCaptureHelperSetting);
    environment->default_route = default_route_interface;
    // The resolver is looked up on each call instead of once here, so it may be added to the
    // registry after this function has run.
    environment->regions = [states = &registry.states()]() -> region::IpRegionResolver* {
        return states->find<region::IpRegionResolver>().get();
    };
    // Each handler that captures env holds a share of the environment, which therefore lives as
    // long as the last of them.
    std::shared_ptr<const LiveEnvironment> env = environment;

    // Drops the reason for a failure; get_capture_problem is the command that returns it.
    add(registry, "check_npcap_installed", async,
        [env] { return Result<bool>(capture_installed(*env).has_value()); });
    add(registry, "install_npcap", async, handle(),
        [env](const Handle&) -> Result<ShapedJson<CaptureInstallShape>> {
            // No installer ships beside the program here: the capture right is granted with setcap.
            auto installed = capture_installed(*env);
            if (installed) return ShapedJson<CaptureInstallShape>{"alreadyInstalled"};
            // A failed check is a successful answer holding {"failed": reason}, not a command
            // error, so the caller has to look inside the value.
            return ShapedJson<CaptureInstallShape>{json::Json{{"failed", installed.error()}}};
        });
    registry.declare_error_kind(ErrorKind::capture_missing);
    registry.declare_error_kind(ErrorKind::target_exists);
    // Why capture cannot work here and what to run, or null: the pages show it without an installer click.
    add(registry, "get_capture_problem", async, [env] {
        auto installed = capture_installed(*env);
        return Result<std::optional<std::string>>(installed ? std::nullopt
                                                            : std::optional<std::string>(installed.error()));
    });
    add(registry, "list_pcap_devices", async,
        [env] { return as_task([&] { return list_pcap_devices(*env); }); });
    // An empty answer covers two cases, capture not installed and no device chosen, and neither is
    // an error. An exception still becomes one through as_task.
    add(registry, "get_auto_pcap_device", async, [env] {
        return as_task([&]() -> Result<std::optional<AutoCaptureDevice>> {
            if (!capture_installed(*env)) return std::nullopt;
            auto chosen = choose_capture_device(*env);
            if (!chosen) return std::nullopt;
            return chosen->summary;
        });
    });
    // With no interface given, the choice of device is left to start_live_capture. The outcome is
    // logged either way and returned unchanged, so the caller still gets the error it failed with.
    add(registry, "start_live_capture", async, arg<std::optional<std::string>>("interface"),
        state<LiveStreamState>("state"), state<store::DataStoreState>("dataStore"),
        [env](const std::optional<std::string>& interface, LiveStreamState& state,
              store::DataStoreState& store) {
            auto started = start_live_capture(state, store, *env, shared_task_pool(), interface);
            if (started)
                log::info("live capture started on {}", interface.value_or("the automatic device"));
            else
                log::info("live capture not started: {}", started.error().text);
            return started;
        });
    add(registry, "stop_live_capture", async, state<LiveStreamState>("state"),
        state<store::DataStoreState>("dataStore"),
        [](LiveStreamState& state, store::DataStoreState& store) { return stop_live_capture(state, store); });
    add(registry, "get_live_snapshot", async, state<LiveStreamState>("state"),
        state<store::DataStoreState>("dataStore"),
        [env](LiveStreamState& state, store::DataStoreState& store) {
            return get_live_snapshot(state, store, *env);
        });
    add(registry, "get_live_history", async, arg<std::optional<std::uint64_t>>("limit"),
        state<LiveStreamState>("state"), [](std::optional<std::uint64_t> limit, LiveStreamState& state) {
            return get_live_history(state, limit);
        });
    add(registry, "clear_live_history", async, state<LiveStreamState>("state"),
        [](LiveStreamState& state) { return clear_live_history(state); });
    add(registry, "add_live_target", async, arg<std::string>("input"), state<LiveStreamState>("state"),
        [env](const std::string& input, LiveStreamState& state) {
            return add_live_target(state, *env, input);
        });
    add(registry, "remove_live_target", async, arg<std::string>("input"), state<LiveStreamState>("state"),
        [](const std::string& input, LiveStreamState& state) { return remove_live_target(state, input); });
    add(registry, "set_enabled_presets", async, arg<std::vector<std::string>>("presetIds"),
        state<LiveStreamState>("state"), [](const std::vector<std::string>& ids, LiveStreamState& state) {
            return set_enabled_presets(state, ids);
        });
    add(registry, "get_preset_status", async, state<LiveStreamState>("state"),
        [env](LiveStreamState& state) { return get_preset_status(state, *env); });
    // Answers from the overrides cached in the data store and does not involve the live state.
    add(registry, "get_live_preset_overrides", async, state<store::DataStoreState>("dataStore"),
        [](store::DataStoreState& store) {
            return Result<store::LivePresetOverrides>(
                store::LivePresetOverrides{store::get_cached_live_preset_overrides(store)});
        });
    add(registry, "set_live_preset_overrides", async, arg<store::LivePresetOverrides>("overrides"),
        state<LiveStreamState>("state"), state<store::DataStoreState>("dataStore"),
        [](store::LivePresetOverrides overrides, LiveStreamState& state, store::DataStoreState& store) {
            return store::told_to_staff(store, set_live_preset_overrides(state, store, std::move(overrides)));
        });
    add(registry, "list_platform_presets", async,
        [] { return Result<std::vector<records::PlatformPreset>>(list_platform_presets()); });
    // Scans below system_root, which keeps its default "/" because nothing in this function sets
    // it. The names come from the caller and not from the enabled presets, so the scan can be run
    // with no preset turned on.
    add(registry, "debug_list_process_endpoints", async, arg<std::vector<std::string>>("processNames"),
        [env](const std::vector<std::string>& names) {
            return as_task([&] { return scan_process_endpoints(env->system_root, names); });
        });
}

}  // namespace pathlyra::live
