#include "command/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "core/json/text_writer.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::command {

std::string answer_json(const CommandAnswer& answer) {
    if (answer) return answer->text;
    std::string quoted;
    json::append_quoted(quoted, answer.error());
    return quoted;
}

std::string reply_envelope(const CommandAnswer& answer) {
    if (answer) return "{\"ok\":" + answer->text + "}";
    std::string reply = "{\"error\":" + answer_json(answer);
    if (answer.kind) {
        reply += ",\"kind\":";
        json::append_quoted(reply, *answer.kind);
    }
    return reply + "}";
}

std::size_t argument_value_budget(std::size_t text_bytes) {
    return kArgumentValueAllowance + text_bytes / kArgumentTextBytesPerValue;
}

Status check_argument_text_size(std::size_t bytes) {
    if (bytes > kMaxArgumentTextBytes) return fail(std::string(kArgumentsTooLargeText));
    return {};
}

std::string command_not_found_text(std::string_view name) {
    return "command " + text::echo_prefix(name) + " not found";
}

std::string state_not_registered_text(std::string_view command, std::string_view state_type,
                                      std::string_view param_name) {
    return "state " + std::string(state_type) + " for parameter " + std::string(param_name) + " of command " +
           std::string(command) + " is not registered";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(fault);
}

namespace {

// Answers exactly once: a second answer is dropped, and an invocation dropped unanswered (a task never
// run) answers with an error rather than leaving the interface waiting.
class OnceResponder {
  public:
    OnceResponder(std::string_view name, Responder respond) : name_(name), respond_(std::move(respond)) {}
    OnceResponder(const OnceResponder&) = delete;
    OnceResponder& operator=(const OnceResponder&) = delete;
    ~OnceResponder() {
        if (!answered_.load()) answer(fail("command " + name_ + " ended without an answer"));
    }
    void answer(CommandAnswer answer) {
        if (answered_.exchange(true)) return;
        try {
            respond_(std::move(answer));
        } catch (...) {
            // The window went away while answering; nothing is left to tell.
        }
    }

  private:
    std::string name_;
    Responder respond_;
    std::atomic<bool> answered_{false};
};

CommandAnswer run_invocation(const CommandEntry& entry, const Handle& handle,
                             const InvokeArguments& arguments) {
    try {
        return entry.run(handle, arguments);
    } catch (const std::exception& error) {
        log::error("command {} failed: {}", entry.name, error.what());
        return fail(error.what());
    } catch (...) {
        log::error("command {} failed with an unknown exception", entry.name);
        return fail("command " + entry.name + " failed");
    }
}

}  // namespace

Dispatcher::Dispatcher(const Registry& registry, Handle handle, SerialLanes& lanes)
    : registry_(registry), handle_(handle), lanes_(lanes) {}

bool Dispatcher::handles(std::string_view name) const {
    return registry_.find(name) != nullptr;
}

bool Dispatcher::dispatch(std::string_view name, InvokeArguments arguments, Responder respond) const {
    const CommandEntry* entry = registry_.find(name);
    if (!entry) return false;
    std::size_t size = 0;
    if (const auto* text = std::get_if<ArgumentsText>(&arguments)) size = text->text.size();
    if (const auto* raw = std::get_if<RawBytes>(&arguments)) size = raw->bytes.size();
    if (auto taken = check_argument_text_size(size); !taken) {
        log::warn("command {} refused: {} bytes of arguments", entry->name, size);
        CommandAnswer refused = fail(taken.error());
        refused.kind = std::string(kBadArgumentsKind);
        respond(std::move(refused));
        return true;
    }
    auto responder = std::make_shared<OnceResponder>(name, std::move(respond));
    auto task = [entry, handle = handle_, arguments = std::move(arguments), responder]() {
        responder->answer(run_invocation(*entry, handle, arguments));
    };
    switch (entry->mode) {
        case Mode::sync:
            lanes_.post(SerialLanes::Lane::quick, std::move(task));
            break;
        case Mode::sync_long:
            lanes_.post(SerialLanes::Lane::long_running, std::move(task));
            break;
        case Mode::async:
            // Bodies are plain blocking code (sockets, children, the database), so they run on the
            // blocking pool: a few long tests must not hold every worker while the interface polls.
            handle_.tasks().spawn_blocking(std::move(task));
            break;
    }
    return true;
}

void Dispatcher::invoke(std::string_view name, InvokeArguments arguments, Responder respond) const {
    if (dispatch(name, std::move(arguments), respond)) return;
    respond(fail(command_not_found_text(name)));
}

}  // namespace pathlyra::command
