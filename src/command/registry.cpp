/*
 * Collects commands, events and their TypeScript declarations, and wraps gated commands so that
 * their checks run as part of the entry's runner. A gate that lets a call in yields an admission,
 * which is added to a copy of the handle; the body can then ask it again or stop when it ends.
 * Conflicting registrations throw std::logic_error. Nothing here locks, so registration has to be
 * finished before commands are dispatched.
 */
#include "command/registry.hpp"

#include <set>
#include <stdexcept>

#include "command/dispatch_texts.hpp"
#include "core/text/white_space.hpp"

namespace pathlyra::command {

// The pointer leads into the deployment document, so it is valid only as long as that document is
// kept unchanged.
const json::Json* Setup::setting(std::string_view key) const {
    if (!deployment || !deployment->is_object()) return nullptr;
    auto it = deployment->find(key);
    return it == deployment->end() ? nullptr : &*it;
}

std::string Setup::text_setting(std::string_view key) const {
    const json::Json* value = setting(key);
    if (!value || !value->is_string()) return {};
    return std::string(text::trim(value->get_ref<const std::string&>()));
}

std::filesystem::path Setup::tool_path(std::string_view name, std::string_view setting) const {
    // A configured path is returned as it stands, without checking that it exists. A value of
    // nothing but white space is trimmed to empty and counts as not set.
    if (std::string configured = setting.empty() ? std::string() : text_setting(setting); !configured.empty())
        return configured;
    return tool_folder.empty() ? std::filesystem::path(name) : tool_folder / name;
}

// Only the text is moved out for the base class, so the error's kind can still be read in the
// body.
CommandAnswer::CommandAnswer(std::unexpected<Error> failed)
    : Result<JsonText>(std::unexpected(std::move(failed.error().text))) {
    if (failed.error().kind) kind = std::string(error_kind_name(*failed.error().kind));
}

KindedStatus Handle::still_admitted() const {
    // Admissions are asked in the order they were added, outermost gate first, and the first
    // failure is returned.
    for (const auto& holds : admissions_)
        if (auto admitted = holds(); !admitted) return admitted;
    return {};
}

namespace {

// A stop requested when either of two is.
struct JointEnd {
    // A stop_callback runs at once, inside its constructor, if its token was already stopped. So
    // source must be declared before both callbacks, which also means it is destroyed after them.
    // Relay points at source, so the object must stay at one address.
    explicit JointEnd(std::stop_token first, std::stop_token second)
        : first_ended(std::move(first), Relay{&source}), second_ended(std::move(second), Relay{&source}) {}
    struct Relay {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source source;
    std::stop_callback<Relay> first_ended;
    std::stop_callback<Relay> second_ended;
};

}  // namespace

Handle Handle::admitted_by(Admission admission) const {
    Handle gated = *this;
    gated.admissions_.push_back(std::move(admission.holds));
    // A joint is needed only when both sides can signal an end; with one such side its token is
    // used directly.
    if (!admission.ended.stop_possible()) return gated;
    if (!ended_.stop_possible()) {
        gated.ended_ = std::move(admission.ended);
        return gated;
    }
    auto joint = std::make_shared<JointEnd>(ended_, std::move(admission.ended));
    gated.ended_ = joint->source.get_token();
    // Keeps the joint's callbacks registered while the handle lives. Without it the joint would be
    // destroyed on return and neither end could reach the new token.
    gated.ended_link_ = std::move(joint);
    return gated;
}

namespace {

// Replaces the entry's runner with one that asks the gate and then calls the old runner, so each
// further gate wraps those before it. With gates A then B, B is asked first, whether the command
// was added before or after them.
void put_gate_before(CommandEntry& entry, AdmittingGate gate) {
    entry.run = [gate = std::move(gate), run = std::move(entry.run)](const Handle& handle,
                                                                     const InvokeArguments& arguments) {
        auto admission = gate(handle);
        if (!admission) return CommandAnswer(fail(std::move(admission.error())));
        // Copied before the admission is moved into the handle, because it is needed again once
        // the body has returned.
        std::function<KindedStatus()> holds = admission->holds;
        CommandAnswer answer = run(handle.admitted_by(std::move(*admission)), arguments);
        // Only a failed answer is checked again; a success stands even if the admission ended
        // during the run.
        if (!answer && holds)
            if (auto held = holds(); !held) return CommandAnswer(fail(std::move(held.error())));
        return answer;
    };
}

// A plain gate's admission is the gate asked again.
AdmittingGate admitting(Gate gate) {
    return [gate = std::move(gate)](const Handle& handle) -> Kinded<Admission> {
        if (auto admitted = gate(handle); !admitted) return fail(std::move(admitted.error()));
        return Admission{[gate, handle] { return gate(handle); }};
    };
}

}  // namespace

void Registry::add_command(CommandEntry entry) {
    // Must come before the wrapping: a gated entry always has a runner, so a missing body would go
    // unnoticed until the call.
    if (!entry.run) throw std::logic_error("command " + entry.name + " added without a body");
    for (const auto& [covers, gate] : gates_)
        if (covers(entry.name)) put_gate_before(entry, gate);
    // Copied because entry has been moved from by the time the exception text needs the name.
    std::string name = entry.name;
    if (!commands_.emplace(name, std::move(entry)).second)
        throw std::logic_error("command " + name + " added twice");
}

void Registry::gate(std::function<bool(std::string_view name)> covers, Gate gate) {
    this->gate(std::move(covers), admitting(std::move(gate)));
}

void Registry::gate(std::function<bool(std::string_view name)> covers, AdmittingGate gate) {
    // Wraps the commands already present; the pair stored below lets add_command wrap later ones.
    for (auto& [name, entry] : commands_)
        if (covers(name)) put_gate_before(entry, gate);
    gates_.emplace_back(std::move(covers), std::move(gate));
}

void Registry::add_event(EventEntry entry) {
    std::string name = entry.name;
    auto [it, added] = events_.emplace(name, entry);
    // Declaring an event again with the same payload is accepted and keeps the first entry.
    if (!added && it->second.ts_payload != entry.ts_payload)
        throw std::logic_error("event " + name + " declared twice with different payloads");
}

bool Registry::reserve_ts_declaration(const std::string& name) {
    // The empty text marks a name as reserved but not yet filled; set_ts_declaration may fill it
    // once, or repeat the same fields.
    return ts_declarations_.emplace(name, std::string()).second;
}

void Registry::set_ts_declaration(const std::string& name, const std::string& fields) {
    std::string& held = ts_declarations_[name];
    if (!held.empty() && held != fields)
        throw std::logic_error("two different records are both called " + name);
    held = fields;
}

void Registry::set_ts_alias(const std::string& name, const std::string& type) {
    if (ts_declarations_.contains(name))
        throw std::logic_error("a record and a type are both called " + name);
    auto [held, added] = ts_aliases_.emplace(name, type);
    if (!added && held->second != type) throw std::logic_error("two different types are both called " + name);
}

void Registry::declare_error_kind(ErrorKind kind) {
    // Subsystems installed together may declare one kind each; it is kept once.
    error_kinds_.insert(kind);
}

std::vector<std::string> Registry::error_kinds() const {
    // error_kinds_ is ordered by enum value, so the names go through a set of strings to come out
    // in byte order without duplicates.
    std::set<std::string> kinds{std::string(kBadArgumentsKind)};
    for (ErrorKind kind : error_kinds_) kinds.insert(std::string(error_kind_name(kind)));
    return {kinds.begin(), kinds.end()};
}

// Map nodes do not move, so the pointer stays valid while other commands are added.
const CommandEntry* Registry::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<const CommandEntry*> Registry::commands() const {
    std::vector<const CommandEntry*> all;
    for (const auto& [name, entry] : commands_) all.push_back(&entry);
    return all;
}

std::vector<const EventEntry*> Registry::events() const {
    std::vector<const EventEntry*> all;
    for (const auto& [name, entry] : events_) all.push_back(&entry);
    return all;
}

// sync_long is written as "sync" too, so the line does not show the lane. A sync command `demo`
// taking the handle and an optional number `id` gives "demo sync handle arg:id=u32?".
std::string contract_line(const CommandEntry& entry) {
    std::string line = entry.name + (entry.mode == Mode::async ? " async" : " sync");
    for (const auto& param : entry.params) {
        switch (param.kind) {
            case ParamInfo::Kind::handle:
                line += " handle";
                break;
            case ParamInfo::Kind::state:
                line += " state:" + param.name + "=" + param.type;
                break;
            case ParamInfo::Kind::argument:
                line += " arg:" + param.name + "=" + param.type;
                break;
        }
    }
    return line;
}

}  // namespace pathlyra::command
