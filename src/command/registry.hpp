#pragma once
// The registry of the interface's commands and events. Each subsystem adds its states, commands and
// events in its install(); command/declare.hpp turns a typed declaration into an entry here. This header
// stays light: it is included by every subsystem's headers, the JSON codec only by command files.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/state_registry.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace pathlyra {
class EventBus;
class RunSlot;
class TaskPool;
}  // namespace pathlyra

namespace pathlyra::command {

// A success value written as JSON text.
struct JsonText {
    std::string text;
};
inline JsonText null_answer() {
    return JsonText{"null"};
}

// A success value written through the JSON value path (keys in byte order, singles widened to double):
// the form of a record that the interface sees as a stored JSON object.
template <class T>
struct ValueForm {
    T value;
};

// A JSON value passed on as it is, which the contract declares as the TypeScript type `Shape::ts` named
// `Shape::name`: a union of texts and objects, or values from outside that no record describes.
template <class Shape>
struct ShapedJson {
    using shape_type = Shape;
    json::Json value;
};

// An answer: the value's JSON text, or the error text with the kind of error the page tells apart.
struct CommandAnswer : Result<JsonText> {
    using Result<JsonText>::Result;
    CommandAnswer(Result<JsonText> answer) : Result<JsonText>(std::move(answer)) {}
    // A kinded error answers its text with its kind's name; a plain one answers its text alone.
    CommandAnswer(std::unexpected<Error> failed);  // NOLINT(google-explicit-constructor)
    // The kind's name on the wire; none for a plain error. The argument refusals carry kBadArgumentsKind.
    std::optional<std::string> kind;
};
using Responder = std::function<void(CommandAnswer)>;

// The arguments as the window delivers them: a JSON object, its text (so that a record argument that
// gives a member twice is refused, not read as its last value), or raw bytes in its place.
struct RawBytes {
    std::string bytes;
};
struct ArgumentsText {
    std::string text;
};
using InvokeArguments = std::variant<json::Json, RawBytes, ArgumentsText>;

// What a gate hands the command it lets in: `holds` is asked again while the body runs, and `ended`, when
// the gate can tell, is requested the moment the admission stops holding (a login's end), so that a run
// waiting on it stops at once.
struct Admission {
    std::function<KindedStatus()> holds;
    std::stop_token ended{};
};

// What a body that asks for the handle sees: the events, the managed states and the pool for work it
// starts in the background.
class Handle {
  public:
    Handle(EventBus& events, StateRegistry& states, TaskPool& tasks)
        : events_(&events), states_(&states), tasks_(&tasks) {}
    EventBus& events() const { return *events_; }
    StateRegistry& states() const { return *states_; }
    TaskPool& tasks() const { return *tasks_; }

    // The admissions that let the command in, asked again: a long body asks before each further step, so
    // that what ended meanwhile (the login it ran under) ends the body too, with the gate's error and its
    // kind. No gate: admitted.
    KindedStatus still_admitted() const;
    // Requested once one of the admissions has ended, as far as they can tell; never without one. A
    // body ties its runs to it, so that they stop with the admission.
    std::stop_token ended() const { return ended_; }
    // This handle with one more admission to ask again.
    Handle admitted_by(Admission admission) const;

  private:
    EventBus* events_;
    StateRegistry* states_;
    TaskPool* tasks_;
    std::vector<std::function<KindedStatus()>> admissions_;
    std::stop_token ended_;
    std::shared_ptr<const void> ended_link_;  // joins two admissions' ends into ended_
};

// How a command runs: async bodies on the blocking pool; sync bodies one at a time in arrival order on a
// lane of their own, the long ones (clearing, exports, fix actions) on a second lane so that a stop never
// waits behind them.
// Command files say `using enum command::Mode;` inside install() (a block scope, where it also hides the
// C library's sync()).
enum class Mode { sync, sync_long, async };

// One parameter as the interface contract names it.
struct ParamInfo {
    enum class Kind { handle, state, argument };
    Kind kind = Kind::handle;
    std::string name;  // argument key, or the state parameter's name
    std::string type;  // contract type ("string", "u32?", "LatencySite[]", "json"), or the state's type name
    std::string ts_type;    // arguments: the interface's TypeScript type
    bool optional = false;  // arguments: a missing key is absent
};

// Decodes the arguments in parameter order and runs the body; the first failing parameter answers.
using Runner = std::function<CommandAnswer(const Handle&, const InvokeArguments&)>;

struct CommandEntry {
    std::string name;
    Mode mode = Mode::async;
    std::vector<ParamInfo> params;
    std::string ts_answer;  // TypeScript type of the success value
    Runner run;
    // The most argument text the command takes, refused unread above it; none: the largest any command
    // takes. False for a command that reads no arguments.
    std::optional<std::size_t> argument_limit{};
    bool takes_arguments = true;
};

// A check that runs before a command takes its parameters; a failure is the command's answer, kind and
// all, and no argument is read, no state taken and no body run. A plain gate is asked again as it is; an
// admitting gate answers what its admission holds to (a login's serial) and how to ask it again.
using Gate = std::function<KindedStatus(const Handle&)>;
using AdmittingGate = std::function<Kinded<Admission>(const Handle&)>;

struct EventEntry {
    std::string name;
    std::string ts_payload;
};

// What a subsystem's install() may read: the deployment's settings, the clock and the user's folder.
struct Setup {
    const json::Json* deployment = nullptr;  // a JSON object, or null for none
    const Clock* clock = &system_clock();
    // The program's folder in the user's configuration; empty: $XDG_CONFIG_HOME/pathlyra or
    // ~/.config/pathlyra. Installing touches nothing in it.
    std::filesystem::path config_folder{};
    // The folder of the settings file, against which a relative path in it is read; empty for none.
    std::string settings_folder{};
    // The folder of the helper tools installed beside the executable (the trace tool …); empty: look them
    // up in PATH.
    std::filesystem::path tool_folder{};
    // The settings file itself, whether it existed at the start or not; empty for none.
    std::filesystem::path settings_file{};

    // The deployment value under a top-level key, or null.
    const json::Json* setting(std::string_view key) const;
    // The deployment text under a top-level key without surrounding white space; empty when it is not set
    // or not a text.
    std::string text_setting(std::string_view key) const;
    // Where the helper tool `name` is: the path the deployment names under `setting` when it does, else in
    // the tool folder, else `name` alone (looked up in PATH).
    std::filesystem::path tool_path(std::string_view name, std::string_view setting = {}) const;
};

class Registry {
  public:
    explicit Registry(StateRegistry& states) : states_(&states) {}

    StateRegistry& states() const { return *states_; }

    // A second command or event of one name is a programming error (thrown).
    void add_command(CommandEntry entry);
    // Puts `gate` before every command whose name `covers` accepts, added before this call or after it, so
    // that a rule for a family of commands (every AI command needs a login) cannot miss a newer one.
    // A body whose admission ended meanwhile and that fails answers the admission's error, not the cut
    // it saw.
    void gate(std::function<bool(std::string_view name)> covers, Gate gate);
    void gate(std::function<bool(std::string_view name)> covers, AdmittingGate gate);
    void add_event(EventEntry entry);
    // TypeScript declarations of the records that commands and events use, by record name: reserve
    // answers whether the name is new; two different records of one name are a programming error.
    bool reserve_ts_declaration(const std::string& name);
    void set_ts_declaration(const std::string& name, const std::string& fields);
    // A TypeScript type alias (`export type name = type;`) for a shape no record declares.
    void set_ts_alias(const std::string& name, const std::string& type);
    // A kind of error the registry's commands may answer, which the interface's wrappers then name. The
    // error carries its kind from where it is born (core/error.hpp); declaring it matches no text.
    void declare_error_kind(ErrorKind kind);
    // The names of the declared kinds and kBadArgumentsKind, in byte order.
    std::vector<std::string> error_kinds() const;

    // A run slot the core stops when it shuts down, before the pool drains and the states go.
    void add_run_slot(std::shared_ptr<RunSlot> slot) { run_slots_.push_back(std::move(slot)); }
    const std::vector<std::shared_ptr<RunSlot>>& run_slots() const { return run_slots_; }

    const CommandEntry* find(std::string_view name) const;
    // In byte order of their names.
    std::vector<const CommandEntry*> commands() const;
    std::vector<const EventEntry*> events() const;
    const std::map<std::string, std::string>& ts_declarations() const { return ts_declarations_; }
    const std::map<std::string, std::string>& ts_aliases() const { return ts_aliases_; }

  private:
    StateRegistry* states_;
    std::map<std::string, CommandEntry, std::less<>> commands_;
    std::map<std::string, EventEntry, std::less<>> events_;
    std::map<std::string, std::string> ts_declarations_;
    std::map<std::string, std::string> ts_aliases_;
    std::set<ErrorKind> error_kinds_;
    std::vector<std::shared_ptr<RunSlot>> run_slots_;
    std::vector<std::pair<std::function<bool(std::string_view)>, AdmittingGate>> gates_;
};

// The interface contract text of a command: "name mode param param ...", where a parameter is
// "handle", "state:name=Type" or "arg:key=type". Tests compare it with the contract fixture.
std::string contract_line(const CommandEntry& entry);

}  // namespace pathlyra::command
