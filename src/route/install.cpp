/*
 * Wires the route trace and the route probe into the command registry: their states, run slots,
 * environments, commands and events. Tool paths, the clock and the default targets are taken from
 * the setup once, during install, while the probe settings are fetched from the data store at each
 * call. The start handlers build a context from the handle, pass it to the trace or probe code and
 * hand errors back as the command's failure. The stop handlers work on the same state objects
 * whose run slots are registered here.
 */
#include "route/install.hpp"

#include <fmt/format.h>

#include "command/declare.hpp"
#include "command/variant_names.hpp"
#include "core/log.hpp"
#include "core/records/route_probe_settings.hpp"
#include "core/task_pool.hpp"
#include "core/text/white_space.hpp"
#include "platform/name_resolver.hpp"
#include "platform/packet_capture.hpp"
#include "route/probe_events.hpp"
#include "route/probe_flow.hpp"
#include "route/route_contexts.hpp"
#include "route/route_probe.hpp"
#include "route/route_states.hpp"
#include "route/route_trace.hpp"
#include "route/trace_target.hpp"
#include "store/data_store_state.hpp"
#include "store/history_fault.hpp"
#include "store/settings.hpp"

namespace pathlyra::route {
namespace {

// The member of the trace targets that names the web site the fast trace starts from.
constexpr std::string_view kTraceSearchSiteKey = "百度";

// A default the trace page is handed: the setting's text, trimmed, or nothing when it is not text or the
// target check refuses it; the log names the setting, never its value.
std::string default_target(const json::Json* value, std::string_view key) {
    // An unset setting is ordinary and gives an empty default without a warning; the warnings are
    // for values that are present but unusable.
    if (!value) return {};
    if (!value->is_string()) {
        log::warn("default route target {} left out: not text", key);
        return {};
    }
    // Trimmed before the check, so the text that was checked is exactly the text the page
    // receives.
    std::string target(text::trim(value->get_ref<const std::string&>()));
    if (!check_route_target(target)) {
        log::warn("default route target {} left out: not a target the tools accept", key);
        return {};
    }
    return target;
}

// The two defaults are judged separately: a refused web site leaves the probe target in place, and
// the other way round.
DefaultRouteTargets default_route_targets(const command::Setup& setup) {
    const json::Json* hosts = setup.setting(kTraceTargetHostsSetting);
    const json::Json* web_site = nullptr;
    if (hosts && hosts->is_object()) {
        // The pointer leads into the setting's own JSON, which has to stay unchanged until
        // default_target has copied the text. An object without this member leaves it null, which
        // is not logged.
        if (auto found = hosts->find(kTraceSearchSiteKey); found != hosts->end()) web_site = &*found;
    } else if (hosts) {
        log::warn("default route target {} left out: not an object", kTraceTargetHostsSetting);
    }
    return {default_target(web_site, fmt::format("{}.{}", kTraceTargetHostsSetting, kTraceSearchSiteKey)),
            default_target(setup.setting(kDefaultProbeTargetSetting), kDefaultProbeTargetSetting)};
}

}  // namespace

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    auto trace = std::make_shared<RouteTraceState>();
    auto probe = std::make_shared<RouteProbeState>();
    registry.states().add(trace);
    registry.states().add(probe);
    // These pointers address the `runs` member but share ownership of the whole state, so a slot
    // held by the registry keeps its state alive.
    registry.add_run_slot(std::shared_ptr<RunSlot>(trace, &trace->runs));
    registry.add_run_slot(std::shared_ptr<RunSlot>(probe, &probe->runs));
    auto trace_env = std::make_shared<RouteTraceEnvironment>();
    trace_env->tool = setup.tool_path(kTracertProgramName).string();
    trace_env->clock = setup.clock;
    // The trace gets the whole hosts setting, whereas default_route_targets takes a single member
    // of it for the page.
    trace_env->default_targets = default_trace_targets_from_setting(setup.setting(kTraceTargetHostsSetting));
    registry.states().add(trace_env);

    add(registry, "get_route_probe_settings", sync, state<store::DataStoreState>("state"),
        [](store::DataStoreState& store) -> Result<RouteProbeSettings> {
            return store::get_cached_route_probe_settings(store);
        });
    // The write runs first, as an argument, and told_to_staff receives its outcome; the command
    // answers with what that returns.
    add(registry, "set_route_probe_settings", sync, state<store::DataStoreState>("state"),
        arg<RouteProbeSettings>("settings"), [](store::DataStoreState& store, RouteProbeSettings settings) {
            return store::told_to_staff(store, store::set_route_probe_settings(store, settings));
        });

    // The body's parameters follow the order of the declarations before it: handle, states, then
    // arguments. The quoted names are what a caller's arguments are matched by, so renaming one
    // changes the command's interface.
    add(registry, "start_route_trace", async, handle(), state<RouteTraceState>("state"),
        state<store::DataStoreState>("dataStore"), arg<std::string>("target"), arg<std::uint32_t>("maxHops"),
        arg<std::uint64_t>("timeoutMs"), arg<std::optional<std::string>>("scene"),
        // The states are refused before the body runs when missing; the context takes them from the registry.
        [](const Handle& handle, RouteTraceState&, store::DataStoreState&, std::string target,
           std::uint32_t max_hops, std::uint64_t timeout_ms,
           std::optional<std::string> scene) -> Result<std::vector<TraceHop>> {
            auto context = route_trace_context(handle);
            if (!context) return fail(context.error());
            // The request is filled by position, so this order has to follow the member order of
            // its type. The call returns the hops themselves, so the command answers only when the
            // trace is over.
            auto hops =
                perform_route_trace(*context, {std::move(target), max_hops, timeout_ms, std::move(scene)});
            if (hops)
                log::info("route trace ended: {} hops", hops->size());
            else
                log::info("route trace ended: {}", hops.error());
            return hops;
        });
    // Answers success whatever the slot held, so a caller may send a stop without knowing whether
    // a trace is running.
    add(registry, "stop_route_trace", sync, state<RouteTraceState>("state"), [](RouteTraceState& state) {
        state.runs.stop();
        return Status{};
    });
    add_event<RouteTraceEvent>(registry, kRouteTraceEvent);

    auto probe_environment = std::make_shared<RouteProbeEnvironment>();
    // Of the sniffer's environment only the helper's program is set here. While its local_address
    // is empty, start_icmp_sniffer asks the platform for the route's source address.
    probe_environment->sniffer.helper.program =
        setup.tool_path(platform::kCaptureHelperName, platform::kCaptureHelperSetting);
    probe_environment->resolve = platform::resolve_host;
    probe_environment->clock = setup.clock;
    // The probe's own copy of the default, taken as the setting gives it; default_target trims and
    // checks the one meant for the page.
    probe_environment->default_target = setup.text_setting(kDefaultProbeTargetSetting);
    registry.states().add(probe_environment);
    // Both arguments are optional and go on to launch_route_probe as they came, absent ones
    // included. Unlike the trace command, this one returns no result data: success says only that
    // the launch succeeded, and the launched value is dropped.
    add(registry, "start_route_probe", async, handle(), state<RouteProbeState>("probeState"),
        state<store::DataStoreState>("dataStore"), arg<std::optional<std::string>>("target"),
        arg<std::optional<std::uint16_t>>("destPort"),
        [](const Handle& handle, RouteProbeState&, store::DataStoreState&, std::optional<std::string> target,
           std::optional<std::uint16_t> dest_port) -> Status {
            auto context = route_probe_context(handle);
            if (!context) return fail(context.error());
            auto launched = launch_route_probe(*context, target, dest_port);
            if (!launched) return fail(launched.error());
            return Status{};
        });
    add(registry, "stop_route_probe", sync, state<RouteProbeState>("probeState"), [](RouteProbeState& state) {
        cancel_route_probe(state);
        return Status{};
    });
    add_event<RouteProbeEvent>(registry, kRouteProbeEvent);

    // Worked out once, so any warnings appear at install and not at each request. The handler
    // captures a copy because it outlives this function's local.
    DefaultRouteTargets defaults = default_route_targets(setup);
    add(registry, "get_default_route_targets", sync,
        [defaults] { return Result<DefaultRouteTargets>(defaults); });
}

}  // namespace pathlyra::route
