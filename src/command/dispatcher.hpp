#pragma once
// Runs one invocation of the interface: finds the registered command, lets its runner take the parameters
// in declaration order (the first failure is the answer) and run the body — sync commands one at a time
// on their lane, async ones on the blocking pool — and answers exactly once, also when the body throws.
#include <string>
#include <string_view>

#include "command/dispatch_texts.hpp"
#include "command/registry.hpp"
#include "command/serial_lanes.hpp"

namespace pathlyra::command {

// The answer as the interface receives it: the success value's JSON text, or the error text written as a
// JSON string.
std::string answer_json(const CommandAnswer& answer);
// The reply both transports send: {"ok": value}, or {"error": text} with "kind" when the error has one.
std::string reply_envelope(const CommandAnswer& answer);

class Dispatcher {
  public:
    Dispatcher(const Registry& registry, Handle handle, SerialLanes& lanes);

    // Whether a command of exactly this name is registered.
    bool handles(std::string_view name) const;

    // Starts the invocation when the name is registered and returns true; otherwise returns false and
    // does nothing. Never runs a body on the calling thread: the answer comes from a lane or the pool.
    bool dispatch(std::string_view name, InvokeArguments arguments, Responder respond) const;

    // dispatch(), answering an unknown name with command_not_found_text.
    void invoke(std::string_view name, InvokeArguments arguments, Responder respond) const;

    const Handle& handle() const { return handle_; }

  private:
    const Registry& registry_;
    Handle handle_;
    SerialLanes& lanes_;
};

}  // namespace pathlyra::command
