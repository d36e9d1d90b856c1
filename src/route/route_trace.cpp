/*
 * Runs the trace tool on one target and turns its console output into events, a list of hops and a
 * stored row. perform_route_trace checks the request, begins a run in the state's slot and blocks
 * in run_child, whose output callback joins the bytes into lines, parses them and emits each hop.
 * After the child has ended, the possible failures are tested in a fixed order, and what passes is
 * stored and announced as done. The run ties this together: once it is no longer current, reading
 * stops and the trace fails as cancelled.
 */
#include "route/route_trace.hpp"

#include <algorithm>
#include <string>

#include "core/log.hpp"
#include "core/rounding.hpp"
#include "core/text/decode.hpp"
#include "core/text/white_space.hpp"
#include "route/trace_output.hpp"
#include "store/history_fault.hpp"
#include "store/route_writers.hpp"

namespace pathlyra::route {

namespace {

// The tool's own bounds: it takes at most 255 hops and waits at most 10 s for a probe, three per hop.
constexpr std::uint64_t kToolMaxHops = 255;
constexpr std::uint64_t kToolMaxWaitMs = 10000;
constexpr std::uint64_t kProbesPerHop = 3;
// Added to the probes' longest total, so that the tool's start doesn't eat into their time.
constexpr std::chrono::milliseconds kStartSlack{10000};
constexpr std::size_t kErrorBytesKept = 64 * 1024;

std::string cancelled() {
    return std::string(kTraceCancelledText);
}

// The first line the tool wrote, trimmed and read as UTF-8.
std::string first_line(std::string_view bytes) {
    // Without a line feed find() yields npos, and substr() then takes the whole text; empty input
    // gives an empty string.
    return std::string(text::trim(text::utf8_lossy(bytes.substr(0, bytes.find('\n')))));
}

// The average was taken from the unrounded samples and is rounded by itself. Samples of 1.004,
// 1.004 and 1.009 average 1.0057 and show 1.01, though the rounded samples would average 1.0033.
TraceHop rounded(TraceHop hop) {
    hop.avg_ms = round2(hop.avg_ms);
    for (double& sample : hop.rtt_samples_ms) sample = round2(sample);
    return hop;
}

}  // namespace

platform::ChildCommand build_tracert_command(const std::string& tool, std::string_view target,
                                             std::uint32_t max_hops, std::uint64_t timeout_ms) {
    platform::ChildCommand command;
    command.program = tool;
    // By the usual convention "--" ends the options, so that a target with a leading dash is read
    // as a host.
    command.arguments = {
        "-d", "-h", std::to_string(max_hops), "-w", std::to_string(timeout_ms), "--", std::string(target)};
    // Both factors are capped for the time limit only; the arguments above keep the caller's
    // values. 30 hops at 1000 ms give 90 probes, 90 s, and with the slack a limit of 100 s. The
    // caps also keep the product far from overflowing.
    auto probes = std::min<std::uint64_t>(max_hops, kToolMaxHops) * kProbesPerHop;
    auto longest = std::chrono::milliseconds(probes * std::min(timeout_ms, kToolMaxWaitMs));
    command.time_limit = saturating_sum(longest, kStartSlack);
    command.error_limit = kErrorBytesKept;
    return command;
}

Result<std::vector<TraceHop>> perform_route_trace(RouteTraceContext& context,
                                                  const RouteTraceRequest& request) {
    const std::string target(text::trim(request.target));
    if (target.empty()) return fail(std::string(kEmptyTargetText));
    // Checked before the run begins, so that a refused target leaves a running trace alone.
    if (auto checked = check_route_target(target); !checked) return fail(checked.error());
    const std::int64_t start_ms = context.clock->now_ms();
    const std::string scene = request.scene.value_or("normal");
    // Begins a run of its own: the run before it is no longer current and its tool's group is killed.
    const RunSlot::Run run = context.state.runs.begin();
    // If the token has already been triggered, the callback runs right here and the run starts out
    // stopped. Declared after run, it is destroyed first, so its reference stays valid.
    std::stop_callback caller_ended(context.stop, [&run] { run.stop(); });

    const std::uint32_t hops_limit = std::max<std::uint32_t>(request.max_hops, 1);
    const std::uint64_t timeout = std::max<std::uint64_t>(request.timeout_ms, 200);
    platform::ChildCommand command = build_tracert_command(context.tool, target, hops_limit, timeout);
    // The process group exists only once the child has started. It is cleared when the child ends,
    // so that a later stop can't signal a group number the system has given to others.
    command.on_started = [&run](int group) { run.set_child_group(group); };
    command.on_ended = [&run] { run.clear_child_group(); };

    std::vector<TraceHop> hops;
    bool reached = false;
    std::optional<std::string> pending_error;
    // Holds an unfinished line from one output chunk to the next.
    std::string line;
    line.reserve(256);
    // One complete line; false to stop reading.
    auto take_line = [&](std::string_view bytes) {
        std::string text = decode_trace_line(bytes);
        if (text.empty()) return run.current();
        if (is_host_not_found_line(text)) {
            // Kept and not returned, because the child's outcome comes first: a cancelled run or a
            // read error takes precedence over this text.
            pending_error = std::string(kResolveFailedText) + target;
            return false;
        }
        if (is_trace_end_line(text)) reached = true;
        if (auto parsed = parse_tracert_line(text)) {
            // Rounded before it is emitted and kept, so that the event, the returned list and the
            // stored row show the same numbers.
            TraceHop hop = rounded(std::move(*parsed));
            if (run.current()) {
                // A hop event doesn't claim that the target was reached; that is settled at
                // "done". Its total_hops is this hop's own number.
                RouteTraceEvent event{.phase = "hop",
                                      .hop = hop.hop,
                                      .address = hop.address,
                                      .rtt_samples_ms = hop.rtt_samples_ms,
                                      .avg_ms = hop.avg_ms,
                                      .timeout_count = hop.timeout_count,
                                      .status = hop.status,
                                      .reached = false,
                                      .total_hops = hop.hop,
                                      .target = target,
                                      .raw_line = text};
                (void)context.events.emit(kRouteTraceEvent, event);
            }
            hops.push_back(std::move(hop));
        }
        return run.current();
    };
    // Chunks may break anywhere: "1 5 m" followed by "s *" and a line feed reaches take_line as
    // one line. The line feed stays on it until decoding trims it.
    command.on_output = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            auto end = bytes.find('\n');
            line.append(bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1));
            if (end == std::string_view::npos) return true;
            bytes.remove_prefix(end + 1);
            bool more = take_line(line);
            // Cleared before the early return too, so that the step after run_child doesn't take
            // the same line twice.
            line.clear();
            if (!more) return false;
        }
        return true;
    };

    auto outcome = platform::run_child(command);
    if (!outcome) return fail(std::string(kSpawnFailedText) + outcome.error());
    // The last line may come without a line feed.
    if (!line.empty() && !pending_error && run.current()) take_line(line);
    if (!outcome->standard_error.empty())
        log::info("trace tool said on its error output: {}",
                  text::trim(text::utf8_lossy(outcome->standard_error.substr(0, 512))));

    // Comes before the other tests, because a tool killed by a stop may also show a read error or
    // a bad exit code.
    if (!run.current()) return fail(cancelled());
    if (outcome->read_error) return fail(std::string(kReadFailedText) + *outcome->read_error);
    if (outcome->exit_code == kTracertNoIcmpRightExitCode && hops.empty())
        return fail(std::string(kNoIcmpRightText) + first_line(outcome->standard_error));
    if (pending_error) return fail(*pending_error);
    // A timeout fails the trace even when hops came in, whereas a non-zero exit code below fails
    // it only when there are none.
    if (outcome->timed_out)
        return fail(std::string(kRunFailedText) + "the trace tool ran past its time limit");
    if (outcome->exit_code != 0 && hops.empty()) return fail(std::string(kTraceFailedText));
    // Without an end line the last hop decides: it must have answered and shown an address.
    if (!reached && !hops.empty()) reached = is_hop_reached(hops.back());

    RouteTraceEvent done{
        .phase = "done",
        .status = "done",
        .reached = reached,
        .total_hops = static_cast<std::uint32_t>(std::min<std::size_t>(hops.size(), UINT32_MAX)),
        .target = target};
    // Stored before "done", so that the event can say when the history could not keep it.
    if (!hops.empty()) {
        store::RouteTraceOutcome stored{scene,   target, start_ms,    context.clock->now_ms(),
                                        reached, hops,   std::nullopt};
        if (auto saved = store::save_route_trace_result(context.store, stored); !saved) {
            log::error("route trace was not stored: {}", saved.error());
            done.not_saved = store::unsaved_notice(context.store, saved.error());
        }
    }
    (void)context.events.emit(kRouteTraceEvent, done);
    return hops;
}

DefaultTraceTargets default_trace_targets_from_setting(const json::Json* value) {
    auto host = [&](const char* key) -> std::string {
        // A null pointer or a value that isn't an object leaves all four hosts empty.
        if (!value || !value->is_object()) return {};
        auto found = value->find(key);
        if (found == value->end() || !found->is_string()) return {};
        return std::string(text::trim(found->get_ref<const std::string&>()));
    };
    // Positional: the order must follow the fields of DefaultTraceTargets, and as all are strings
    // the compiler wouldn't notice a swap.
    return {host("DNS"), host("百度"), host("虎牙直播CDN"), host("B站直播CDN")};
}

}  // namespace pathlyra::route
