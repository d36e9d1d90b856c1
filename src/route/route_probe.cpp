/*
 * Runs a route probe on the task pool. A launch picks the target, begins a run in the state's slot
 * and returns a shared future, while a blocking task resolves the destination, starts one sniffer
 * and spawns one flow per source port. Each flow has its own subscription to the sniffer's
 * replies; the flows share the run and one atomic value. The task waits for them all, then scores
 * their paths, emits the evaluation, stores the row and announces the end.
 */
#include "route/route_probe.hpp"

#include <future>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"
#include "core/text/white_space.hpp"
#include "route/path_evaluation.hpp"
#include "route/probe_events.hpp"
#include "route/probe_flow.hpp"
#include "route/trace_target.hpp"
#include "store/history_fault.hpp"
#include "store/route_writers.hpp"
#include "store/settings.hpp"

namespace pathlyra::route {

namespace {

// Moved into the pool task, so that the run doesn't depend on the launching call's locals. The
// references inside the context must stay valid until that task has ended.
struct RunInputs {
    RouteProbeContext context;
    RouteProbeSettings settings;
    std::string target;
    std::shared_ptr<const RunSlot::Run> run;
};

ProbeRunEnd stopped() {
    return {ProbeRunEnd::Kind::stopped, {}};
}

// A run that is no longer current ends as stopped and emits nothing, so that its error can't be
// mistaken for one of the run that replaced it.
ProbeRunEnd emit_error(const RunInputs& inputs, const std::string& message) {
    if (!inputs.run->current()) return stopped();
    emit_route_probe(inputs.context.events, RouteProbeErrorEvent{.message = message});
    return {ProbeRunEnd::Kind::failed, message};
}

Result<IpAddress> resolve_destination(const RunInputs& inputs) {
    // An IPv4 literal skips the resolver. An IPv6 literal goes on to it like a host name, and
    // fails below unless an IPv4 address comes back.
    if (auto literal = IpAddress::parse(inputs.target); literal && !literal->is_v6()) return *literal;
    const auto& resolve = inputs.context.environment->resolve;
    auto answers = resolve(inputs.target);
    if (!answers) return fail(std::string(kProbeResolveFailedText) + answers.error());
    // The resolver's order decides: the first IPv4 answer wins and IPv6 answers are passed over.
    for (const auto& address : *answers)
        if (!address.is_v6()) return address;
    std::string text(kNoIpv4Text);
    // The text must keep its "{}": without it find() yields npos and replace() throws.
    text.replace(text.find("{}"), 2, inputs.target);
    return fail(text);
}

ProbeRunEnd run_route_probe(const RunInputs& inputs) {
    const RouteProbeEnvironment& environment = *inputs.context.environment;
    const std::int64_t start_ms = environment.clock->now_ms();
    if (inputs.target.empty())
        return emit_error(inputs, std::string(kNoProbeTargetText) + std::string(kDefaultProbeTargetSetting));
    auto destination = resolve_destination(inputs);
    if (!destination) return emit_error(inputs, destination.error());
    // The sniffer returns once the helper's stream header is read: the capture runs, no probe goes unheard.
    auto sniffer = start_icmp_sniffer(environment.sniffer, inputs.context.tasks, inputs.run, *destination);
    if (!sniffer) return emit_error(inputs, std::string(kSnifferFailedText) + sniffer.error());
    const std::uint16_t dest_port =
        inputs.settings.destPort == 0 ? kDefaultProbePort : inputs.settings.destPort;
    // Resolving and starting the sniffer take time, so a stop that came meanwhile ends the run
    // here, before a port is picked or a flow spawned.
    if (!inputs.run->current()) return stopped();

    auto ports = environment.pick_ports ? environment.pick_ports(inputs.settings.srcPortCount)
                                        : pick_source_ports(inputs.settings.srcPortCount);
    std::vector<std::future<std::vector<ProbeFlowHop>>> flows;
    // One value for all flows, held by shared pointer so that it lives as long as the last flow
    // that uses it.
    auto nearest_destination = std::make_shared<std::atomic<std::uint32_t>>(255);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ProbeFlowInputs flow{&inputs.context.events,
                             "P-" + std::to_string(i + 1),
                             i,
                             ports[i],
                             *destination,
                             dest_port,
                             inputs.settings.maxHops,
                             inputs.settings.probesPerHop,
                             probe_hop_wait(inputs.settings),
                             inputs.run,
                             nearest_destination};
        auto done = std::make_shared<std::promise<std::vector<ProbeFlowHop>>>();
        // Taken before the task is spawned and pushed in port order, so that flows[i] belongs to
        // ports[i] whichever flow finishes first.
        flows.push_back(done->get_future());
        // Subscribed before the flow's task is spawned, so the subscription is in place when the
        // flow starts. It sits behind a pointer because the lambda's captures are const and the
        // receiver has to be moved out.
        auto receiver = std::make_shared<IcmpReplyChannel::Receiver>(sniffer->subscribe());
        inputs.context.tasks.spawn_blocking([flow = std::move(flow), receiver, done] {
            try {
                done->set_value(probe_flow(flow, std::move(*receiver)));
            } catch (...) {
                // Hands the fault to the get() below, where a std::exception costs this flow its
                // hops and not the whole run.
                done->set_exception(std::current_exception());
            }
        });
    }
    std::vector<ProbePath> paths;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        // A flow that failed with a std::exception still adds its path, with no hops, so the paths
        // stay in step with the ports and the stored count includes it.
        ProbePath path{ports[i], {}};
        try {
            path.hops = flows[i].get();
        } catch (const std::exception& failure) {
            log::warn("route probe flow {} failed: {}", i + 1, failure.what());
        }
        paths.push_back(std::move(path));
    }
    // The loop above waits for every flow, even after a stop; only then are a stopped run's
    // results dropped, with no event and no row.
    if (!inputs.run->current()) return stopped();
    // A capture that broke leaves every answer unheard: the run fails rather than report a total loss.
    if (auto broke = sniffer->failure()) return emit_error(inputs, std::string(kSnifferFailedText) + *broke);

    const std::uint64_t unique = count_unique_paths(paths);
    ProbeEvaluation evaluation = evaluate_probe_paths(paths, inputs.settings);
    emit_route_probe(inputs.context.events, RouteProbeEvaluationEvent{.anomalyNodes = evaluation.anomalies,
                                                                      .paths = evaluation.paths,
                                                                      .uniquePathCount = unique});
    // One path is enough: its last hop must have the status "reached". A path without hops doesn't
    // count, and the check for that must come before back().
    bool reached = std::ranges::any_of(paths, [](const ProbePath& path) {
        return !path.hops.empty() && path.hops.back().status == "reached";
    });

    // Stored before "done", so that whoever waits for "done" finds the row.
    store::RouteProbeOutcome outcome;
    outcome.scene = "normal";
    outcome.target = inputs.target;
    outcome.dest_ip = destination->text();
    outcome.start_ms = start_ms;
    outcome.end_ms = environment.clock->now_ms();
    outcome.paths_count = paths.size();
    outcome.unique_paths = unique;
    outcome.reached = reached;
    outcome.paths_json = json::to_text(evaluation.paths);
    if (!evaluation.anomalies.empty()) outcome.anomalies_json = json::to_text(evaluation.anomalies);
    outcome.stats = summarize_probe_paths(evaluation.paths);
    RouteProbeDoneEvent done{
        .reached = reached, .totalPaths = paths.size(), .uniquePaths = unique, .notSaved = std::nullopt};
    // A failed save doesn't fail the run: "done" is still sent, with the notice in notSaved, and
    // the run ends as done.
    if (auto saved = store::save_route_probe_result(inputs.context.store, outcome); !saved) {
        log::error("route probe was not stored: {}", saved.error());
        done.notSaved = store::unsaved_notice(inputs.context.store, saved.error());
    }

    emit_route_probe(inputs.context.events, done);
    return {ProbeRunEnd::Kind::done, {}};
}

}  // namespace

// Both floors are applied first: 300 ms with 3 probes gives 500 + 2 × 80 = 660 ms. Zero probes
// count as one, which also keeps the unsigned probes - 1 from wrapping.
std::chrono::milliseconds probe_hop_wait(const RouteProbeSettings& settings) {
    std::uint64_t base = std::max<std::uint64_t>(settings.fastTimeoutMs, 500);
    std::uint64_t probes = std::max<std::uint8_t>(settings.probesPerHop, 1);
    return std::chrono::milliseconds(base + (probes - 1) * 80);
}

Result<std::shared_future<ProbeRunEnd>> launch_route_probe(const RouteProbeContext& context,
                                                           const std::optional<std::string>& target,
                                                           std::optional<std::uint16_t> dest_port) {
    RouteProbeSettings settings = store::get_cached_route_probe_settings(context.store);
    // A port of 0 counts as none given and leaves the stored one; if that is 0 too, the run takes
    // kDefaultProbePort.
    if (dest_port && *dest_port != 0) settings.destPort = *dest_port;
    // The start's target comes first, then the stored one, then the deployment's. Each is trimmed
    // before the test, so one of blanks alone counts as missing and the next is tried.
    std::string chosen = target ? std::string(text::trim(*target)) : std::string();
    if (chosen.empty()) chosen = std::string(text::trim(settings.target));
    if (chosen.empty()) chosen = std::string(text::trim(context.environment->default_target));
    if (auto checked = check_route_target(chosen); !checked) return fail(checked.error());
    std::shared_ptr<const RunSlot::Run> run;
    {
        // Under the state's lock, so that a stop never ends a run launched after it.
        std::lock_guard lock(context.state.control);
        run = std::make_shared<const RunSlot::Run>(context.state.runs.begin());
    }
    RunInputs inputs{context, std::move(settings), std::move(chosen), std::move(run)};
    auto ended = std::make_shared<std::promise<ProbeRunEnd>>();
    // Taken before the spawn, because the task then fulfils the promise at a time of its own;
    // shared, so that several callers can wait on one run.
    std::shared_future<ProbeRunEnd> end = ended->get_future().share();
    context.tasks.spawn_blocking([inputs = std::move(inputs), ended] {
        ProbeRunEnd end;
        try {
            // A std::exception becomes a failed end here, so that the stop and set_value below are
            // still reached and no waiter hangs.
            end = run_route_probe(inputs);
        } catch (const std::exception& failure) {
            log::error("route probe ended on a fault: {}", failure.what());
            end = {ProbeRunEnd::Kind::failed, std::string(kProbeFaultText) + failure.what()};
            // The page waits for an end: a fault is one, told as any failure is.
            if (inputs.run->current())
                emit_route_probe(inputs.context.events, RouteProbeErrorEvent{.message = end.message});
        }
        // The run raises its own flag as it ends, so that no capture outlives it.
        inputs.run->stop();
        // Comes last, so that whoever wakes on the future finds the run's events already sent and
        // its flag raised.
        ended->set_value(std::move(end));
    });
    return end;
}

// Returns without waiting for the task, which learns of the stop when it next asks current().
void cancel_route_probe(RouteProbeState& state) {
    std::lock_guard lock(state.control);
    state.runs.stop();
}

}  // namespace pathlyra::route
