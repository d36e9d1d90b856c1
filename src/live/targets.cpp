/*
 * Resolves what the user typed into addresses and keeps three things in step: the target list, the
 * tracked address list and the streams. Adding and refreshing ask the resolver before they take
 * the state's inner lock, then change the list under it. The tracked list is recomputed and stored
 * while inner is still held, so the lock order is inner first, tracked_ips second. Each change to
 * the targets also marks the capture filter dirty.
 */
#include "live/targets.hpp"

#include "core/log.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/white_space.hpp"
#include "live/capture_filter.hpp"
#include "live/live_targets.hpp"
#include "platform/name_resolver.hpp"

namespace pathlyra::live {

namespace {

std::string echo(std::string_view input) {
    return text::cut_to_characters(input, kTargetEchoCharacters);
}

}  // namespace

std::string resolve_failed_text(std::string_view host, std::string_view reason) {
    return "DNS 解析失败 '" + echo(host) + "': " + text::cut_to_characters(reason, text::kExcerptCharacters);
}

std::string no_address_text(std::string_view host) {
    return "域名 '" + echo(host) + "' 解析结果为空";
}

std::string target_exists_text(std::string_view input) {
    return "目标 '" + echo(input) + "' 已存在";
}

std::string target_not_found_text(std::string_view input) {
    return "未找到目标: " + echo(input);
}

Result<std::vector<IpAddress>> resolve_target_ips(const LiveEnvironment& environment, std::string_view text) {
    // "[::1]" has 5 characters, so substr(1, 3) hands "::1" to the parser; "[]" is too short for
    // that branch and goes to the resolver as a name.
    std::string host(text::trim(text));
    if (auto literal = IpAddress::parse(host)) return std::vector<IpAddress>{*literal};
    // "[v6]" is a bracketed address literal of a host-and-port pair.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        if (auto literal = IpAddress::parse(std::string_view(host).substr(1, host.size() - 2)))
            return std::vector<IpAddress>{*literal};
    auto resolve = environment.resolve ? environment.resolve : platform::resolve_host;
    auto answers = resolve(host);
    if (!answers) return fail(resolve_failed_text(host, answers.error()));
    if (answers->empty()) return fail(no_address_text(host));
    // Resolvers may rotate their answers; a fixed order lets refresh_target_addresses compare two
    // lists with == and not take a new order for a change.
    sort_by_text(*answers);
    return answers;
}

// The caller holds inner while this runs. The list is computed before the second lock is taken,
// which is then held only for the move.
void store_tracked_ips(LiveStreamState& state, const LiveStreamInner& inner) {
    auto tracked = collect_tracked_ips(inner);
    if (auto guard = state.tracked_ips.lock()) **guard = std::move(tracked);
}

Kinded<LiveTargetResult> add_live_target(LiveStreamState& state, const LiveEnvironment& environment,
                                         const std::string& input) {
    auto ips = resolve_target_ips(environment, input);
    if (!ips) return fail(ips.error());
    LiveTarget target{std::string(text::trim(input)), std::move(*ips)};
    LiveTargetResult reply{target.input, {}};
    for (const auto& ip : target.ips) reply.ips.push_back(ip.text());
    {
        auto inner = state.inner.lock();
        if (!inner) return fail(lock_error(inner.error()));
        // Checked in the same hold of the lock as the push_back, so two adds of one input at once
        // cannot both pass. The trimmed text is compared exactly: names that differ only in case
        // are two targets.
        for (const auto& existing : (*inner)->targets)
            if (existing.input == target.input)
                return fail(ErrorKind::target_exists, target_exists_text(target.input));
        (*inner)->targets.push_back(std::move(target));
        store_tracked_ips(state, **inner);
    }
    mark_filter_dirty(state);
    return reply;
}

Status remove_live_target(LiveStreamState& state, const std::string& input) {
    {
        auto inner = state.inner.lock();
        if (!inner) return fail(lock_error(inner.error()));
        auto& targets = (*inner)->targets;
        const auto before = targets.size();
        remove_target_entry(targets, input);
        if (targets.size() == before) return fail(target_not_found_text(input));
        // The streams are filtered against the list recomputed after the removal, so an address
        // still in it keeps its streams. The lambda reads tracked, which is why it is moved into
        // the state only after the erase.
        auto tracked = collect_tracked_ips(**inner);
        std::erase_if((*inner)->streams, [&](const auto& entry) {
            return std::find(tracked.begin(), tracked.end(), entry.first.remote_ip) == tracked.end();
        });
        if (auto guard = state.tracked_ips.lock()) **guard = std::move(tracked);
    }
    mark_filter_dirty(state);
    return {};
}

bool refresh_target_addresses(LiveStreamState& state, const LiveEnvironment& environment) {
    std::vector<std::string> inputs;
    {
        auto inner = state.inner.lock();
        if (!inner) return false;
        for (const auto& target : (*inner)->targets) inputs.push_back(target.input);
    }
    // Resolved without the lock: the snapshot polls and the commands never wait for the resolver.
    std::vector<std::pair<std::string, std::vector<IpAddress>>> answers;
    for (const auto& input : inputs) {
        auto ips = resolve_target_ips(environment, input);
        // A name that fails to resolve adds nothing to answers, so its target keeps the addresses
        // it had.
        if (!ips) {
            log::warn("DNS refresh failed for {}: {}", text::echo_prefix(input), ips.error());
            continue;
        }
        answers.emplace_back(input, std::move(*ips));
    }
    auto inner = state.inner.lock();
    if (!inner) return false;
    bool changed = false;
    for (auto& [input, ips] : answers) {
        // A target removed meanwhile is not brought back.
        for (auto& target : (*inner)->targets) {
            if (target.input != input || target.ips == ips) continue;
            target.ips = ips;
            changed = true;
        }
    }
    if (changed) {
        store_tracked_ips(state, **inner);
        state.filter_dirty.store(true);
    }
    return changed;
}

// Waits before the first pass, so the first refresh comes one period after the start; the loop
// ends when wait_for returns false.
void dns_refresh_loop(LiveStreamState& state, const LiveEnvironment& environment,
                      std::shared_ptr<const RunSlot::Run> run) {
    while (run->wait_for(environment.dns_refresh_period)) refresh_target_addresses(state, environment);
}

}  // namespace pathlyra::live
