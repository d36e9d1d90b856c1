#pragma once
// Runs one invocation of the interface: finds the bound command, takes its parameters in the table's
// order (the first failure is the answer), runs the body on the calling thread (sync) or on the task
// pool (async), and answers exactly once, also when the body throws.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/command.hpp"
#include "app/command_table.hpp"
#include "core/result.hpp"
#include "core/task_pool.hpp"

namespace pathlyra::app {

// The arguments as the window delivers them: a JSON object, or raw bytes in its place.
struct RawBytes {
    std::string bytes;
};
using InvokeArguments = std::variant<json::Json, RawBytes>;

// An answer: the value's JSON text, or the error text.
using CommandAnswer = Result<JsonText>;
using Responder = std::function<void(CommandAnswer)>;

// The answer as the interface receives it: the success value's JSON text, or the error text written as a
// JSON string.
std::string answer_json(const CommandAnswer& answer);

std::string command_not_found_text(std::string_view name);
std::string state_not_registered_text(std::string_view command, const Param& param);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault);

class Dispatcher {
  public:
    Dispatcher(const CommandTable& table, AppHandle handle, TaskPool& pool = shared_task_pool());

    // Whether a bound command of exactly this name exists.
    bool handles(std::string_view name) const;

    // Runs the invocation when the name is bound and returns true; otherwise returns false and does
    // nothing (the caller answers with command_not_found_text). A sync command has answered when this
    // returns; an async one answers later from a pool thread.
    bool dispatch(std::string_view name, InvokeArguments arguments, Responder respond) const;

    // dispatch(), answering an unknown name with command_not_found_text.
    void invoke(std::string_view name, InvokeArguments arguments, Responder respond) const;

    const AppHandle& handle() const { return handle_; }

  private:
    const CommandTable& table_;
    AppHandle handle_;
    TaskPool& pool_;
};

}  // namespace pathlyra::app
