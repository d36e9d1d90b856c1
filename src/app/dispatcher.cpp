/*
 * Turns a command name and its arguments into one call of the bound body and one answer.
 * dispatch() looks the name up, wraps the caller's callback in a OnceResponder and calls
 * run_invocation(), directly for a sync row or inside a pool task for an async one. There
 * take_parameters() checks the arguments against the row before the JSON moves into a CommandCall
 * for the body. The check keeps no decoded values: the body gets the same JSON that was checked.
 * Errors travel back as texts in a CommandAnswer, including what the body throws.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace pathlyra::app {

// Both outcomes leave as JSON: a success text is JSON already and goes out unchanged, while a bare
// error text has to be quoted and escaped first.
std::string answer_json(const CommandAnswer& answer) {
    if (answer) return answer->text;
    std::string quoted;
    json::append_quoted(quoted, answer.error());
    return quoted;
}

std::string command_not_found_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string state_not_registered_text(std::string_view command, const Param& param) {
    return "state " + std::string(param.type_name) + " for parameter " + std::string(param.name) +
           " of command " + std::string(command) + " is not registered";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(fault);
}

namespace {

constexpr std::string_view kNotAnObject = "the arguments are not a JSON object";
constexpr std::string_view kRawBytes = "the arguments are raw bytes, not a JSON object";

template <class T>
Status decode_as(const json::Json& value) {
    auto decoded = json::from_value<T>(value);
    if (!decoded) return fail(decoded.error());
    return {};
}

// Consulted only when the key is missing. A key present with null goes through decode() instead,
// where the std::optional types take it as absent.
bool is_optional(ArgType type) {
    switch (type) {
        case ArgType::optional_text:
        case ArgType::optional_u16:
        case ArgType::optional_u64:
        case ArgType::optional_bool:
        case ArgType::optional_text_list:
            return true;
        default:
            return false;
    }
}

// The record kinds use the result of find() without comparing it with end(), so record_checks must
// hold a check under the parameter's name; bind() has to refuse a row that lacks one.
Status decode(const CommandTable::Entry& entry, const Param& param, const json::Json& value) {
    switch (param.type) {
        case ArgType::text:
            return decode_as<std::string>(value);
        case ArgType::optional_text:
            return decode_as<std::optional<std::string>>(value);
        case ArgType::optional_u16:
            return decode_as<std::optional<std::uint16_t>>(value);
        case ArgType::u32:
            return decode_as<std::uint32_t>(value);
        case ArgType::u64:
            return decode_as<std::uint64_t>(value);
        case ArgType::optional_u64:
            return decode_as<std::optional<std::uint64_t>>(value);
        case ArgType::s64:
            return decode_as<std::int64_t>(value);
        case ArgType::optional_bool:
            return decode_as<std::optional<bool>>(value);
        case ArgType::text_list:
            return decode_as<std::vector<std::string>>(value);
        case ArgType::optional_text_list:
            return decode_as<std::optional<std::vector<std::string>>>(value);
        case ArgType::record:
        case ArgType::record_list:
            return entry.record_checks.find(param.name)->second(value);
        case ArgType::json_value:
            return {};
    }
    return {};
}

// Takes the parameters in the table's order; the first failure is the answer.
Status take_parameters(const CommandTable::Entry& entry, const AppHandle& handle,
                       const InvokeArguments& arguments) {
    const CommandSpec& spec = *entry.spec;
    for (const auto& param : spec.params) {
        switch (param.kind) {
            case Param::Kind::handle:
                break;
            case Param::Kind::state:
                if (!handle.states().contains_name(param.type_name)) {
                    return fail(state_not_registered_text(spec.name, param));
                }
                break;
            case Param::Kind::argument: {
                // The shape of the arguments is judged only when the row has an argument
                // parameter, so a command without one runs whatever the window sent. With one, the
                // first argument parameter is the key named in the error.
                if (const auto* raw = std::get_if<RawBytes>(&arguments)) {
                    (void)raw;
                    return fail(invalid_argument_text(spec.name, param.name, kRawBytes));
                }
                const auto& object = std::get<json::Json>(arguments);
                if (!object.is_object())
                    return fail(invalid_argument_text(spec.name, param.name, kNotAnObject));
                auto it = object.find(param.name);
                if (it == object.end()) {
                    // Leaves the switch, not the loop, so the next parameter is still checked.
                    // Nothing is put in place of the missing key.
                    if (is_optional(param.type)) break;
                    return fail(missing_key_text(spec.name, param.name));
                }
                if (auto decoded = decode(entry, param, *it); !decoded) {
                    return fail(invalid_argument_text(spec.name, param.name, decoded.error()));
                }
                break;
            }
        }
    }
    return {};
}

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
        // exchange() sets the flag and reads its old value in one step, so of two threads
        // answering together just one gets past this line.
        if (answered_.exchange(true)) return;
        // The destructor answers through here too, and an exception leaving a destructor would end
        // the process.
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

CommandAnswer run_invocation(const CommandTable::Entry& entry, const AppHandle& handle,
                             InvokeArguments arguments) {
    try {
        if (auto taken = take_parameters(entry, handle, arguments); !taken) return fail(taken.error());
        // Raw bytes that passed the check, because the row has no argument parameter, are replaced
        // by an empty object. The move must follow the check, which still reads arguments.
        json::Json object = json::Json::object();
        if (auto* value = std::get_if<json::Json>(&arguments)) object = std::move(*value);
        CommandCall call(handle, std::move(object));
        auto result = entry.body(call);
        if (result && result->text.empty()) return null_answer();
        return result;
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("command " + std::string(entry.spec->name) + " failed");
    }
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, AppHandle handle, TaskPool& pool)
    : table_(table), handle_(handle), pool_(pool) {}

bool Dispatcher::handles(std::string_view name) const {
    return table_.find(name) != nullptr;
}

bool Dispatcher::dispatch(std::string_view name, InvokeArguments arguments, Responder respond) const {
    const auto* entry = table_.find(name);
    if (!entry) return false;
    // Shared so that the pool task can keep it after this function returns. If the task is
    // discarded without running, destroying its lambda releases the last owner and the destructor
    // sends the error.
    auto responder = std::make_shared<OnceResponder>(name, std::move(respond));
    if (entry->spec->mode == CommandMode::sync) {
        responder->answer(run_invocation(*entry, handle_, std::move(arguments)));
        return true;
    }
    // Bodies are plain blocking code (sockets, children, the database), so they run on the blocking pool:
    // a few long tests must not hold every worker while the interface polls.
    pool_.spawn_blocking([entry, handle = handle_, arguments = std::move(arguments), responder]() mutable {
        // entry points into the table, so the table has to outlive queued tasks; the handle is the
        // task's own copy. The lambda is mutable so that arguments can be moved out.
        responder->answer(run_invocation(*entry, handle, std::move(arguments)));
    });
    return true;
}

void Dispatcher::invoke(std::string_view name, InvokeArguments arguments, Responder respond) const {
    // respond is copied here, not moved, because the line below still needs it when the name is
    // unknown.
    if (dispatch(name, std::move(arguments), respond)) return;
    respond(fail(command_not_found_text(name)));
}

}  // namespace pathlyra::app
