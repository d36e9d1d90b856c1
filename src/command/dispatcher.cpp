/*
 * Looks a command up in the registry, weighs its arguments and queues a task whose answer travels
 * back through a responder that fires once. An unknown name or oversized arguments end the path
 * early, before a task exists. Otherwise the task holds the entry by pointer, and the handle and
 * arguments by value, so the registry must outlive queued work. The text functions ahead of the
 * class build the replies and refusal messages.
 */
#include "command/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "command/arguments.hpp"
#include "core/json/text_writer.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::command {

// A success text is already JSON and goes out verbatim, while an error is plain text and has to
// become a JSON string first.
std::string answer_json(const CommandAnswer& answer) {
    if (answer) return answer->text;
    std::string quoted;
    json::append_quoted(quoted, answer.error());
    return quoted;
}

std::string reply_envelope(const CommandAnswer& answer) {
    // The pieces are joined without parsing, so the text must already be one valid JSON value:
    // `null` gives {"ok":null}. An error `x` of kind `k` gives {"error":"x","kind":"k"}; the kind
    // is ignored on success.
    if (answer) return "{\"ok\":" + answer->text + "}";
    std::string reply = "{\"error\":" + answer_json(answer);
    if (answer.kind) {
        reply += ",\"kind\":";
        json::append_quoted(reply, *answer.kind);
    }
    return reply + "}";
}

// Empty text still gets the fixed allowance. The integer division rounds down, so a remainder
// smaller than kArgumentTextBytesPerValue adds no further value.
std::size_t argument_value_budget(std::size_t text_bytes) {
    return kArgumentValueAllowance + text_bytes / kArgumentTextBytesPerValue;
}

// Uses a larger unit only when it divides evenly, so the stated limit is exact: 1048576 gives "1
// MiB", 1572864 gives "1536 KiB", and 1500 stays in bytes. Zero also stays in bytes because of the
// lower bounds.
std::string byte_size_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = 1024 * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " 字节";
}

std::string arguments_too_large_text(std::string_view command, std::size_t limit, bool takes_arguments) {
    std::string head = "命令 " + text::echo_prefix(command);
    if (!takes_arguments)
        return head + " 不带参数，随它提交的内容至多 " + byte_size_text(limit) +
               "，超出的未予处理：请不要随该命令提交内容";
    return head + " 的参数至多 " + byte_size_text(limit) + "，超出的未予处理：请减少要提交的内容后重试";
}

// The limit in the message is worked out again from text_bytes, so pass the same size that the
// count was checked against.
std::string too_many_values_text(std::string_view command, std::size_t text_bytes) {
    return "命令 " + text::echo_prefix(command) + " 的参数中值过多（" + std::to_string(text_bytes) +
           " 字节的参数至多含 " + std::to_string(argument_value_budget(text_bytes)) +
           " 个值），未予处理：请检查要提交的内容后重试";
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
        // The exchange sets the flag and reads its old value in one step, so of two racing answers
        // just one reaches respond_. The flag is set before the call, so a respond_ that throws is
        // not called again by the destructor.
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

// Turns a thrown exception into an error answer. Without this the lane would swallow the
// exception, and the caller would get only the responder's "ended without an answer" in place of
// the real text.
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
    const std::size_t size = argument_text_bytes(arguments);
    // The entry's own limit replaces the general one, and a size equal to the limit is still
    // accepted.
    if (const std::size_t limit = entry->argument_limit.value_or(kMaxArgumentTextBytes); size > limit) {
        log::warn("command {} refused: {} bytes of arguments, at most {}", entry->name, size, limit);
        CommandAnswer refused = fail(arguments_too_large_text(entry->name, limit, entry->takes_arguments));
        refused.kind = std::string(kBadArgumentsKind);
        // This refusal is answered on the calling thread, before dispatch returns. The result is
        // true because the name was known; false would make invoke answer a second time.
        respond(std::move(refused));
        return true;
    }
    // Shared because a std::function task must be copyable and OnceResponder is not. If a lane
    // refuses the task, the last reference goes when dispatch returns, and the destructor answers
    // from there.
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
    // respond is copied into dispatch, not moved, because it is still needed here when the name is
    // unknown.
    if (dispatch(name, std::move(arguments), respond)) return;
    respond(fail(command_not_found_text(name)));
}

}  // namespace pathlyra::command
