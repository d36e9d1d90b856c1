#pragma once
// The functions the chat-completions model may call: each tool has a name, a description the model reads,
// a JSON Schema of its arguments and an execution. A registry holds them by name for one chat request or
// one analysis; every call of the model goes through dispatch_tool_call.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/tools/call_args.hpp"
#include "ai/tools/named_registry.hpp"
#include "command/registry.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::tools {

inline constexpr std::string_view kUnknownToolPrefix = "Unknown tool: ";
inline constexpr std::string_view kBlockingStepFailedPrefix = "blocking step failed: ";

// What a tool receives besides its arguments, built once per chat request or analysis.
struct ToolContext {
    command::Handle app;                 // managed states and events
    const store::DataStoreState& store;  // the history store; history tools open their own connection
    std::string session_id;              // the AI session the call belongs to
    std::string scene;                   // "normal" or "live"
    // The call's end from outside (its time limit, the program's end); a measurement ends its run then.
    std::stop_token stop{};
};

class Tool {
  public:
    virtual ~Tool() = default;
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    // A new JSON Schema object on every call.
    virtual json::Json parameters() const = 0;
    // Runs on the calling thread, which is one of the blocking pool's (commands and analyses run there).
    virtual Result<json::Json> execute(json::Json args, const ToolContext& context) const = 0;
};

// A tool made of fixed texts and two functions: every tool of the assistant is one of these.
struct ToolSpec {
    std::string_view name;
    std::string_view description;
    json::Json (*parameters)();
    Result<json::Json> (*execute)(const json::Json& args, const ToolContext& context);
};
std::unique_ptr<Tool> make_tool(const ToolSpec& spec);

// Keyed by exact name bytes, as the diagnosis skills are.
using ToolRegistry = NamedRegistry<Tool>;

// The nine tools of the assistant.
ToolRegistry build_tool_registry();

// {"function":{"description","name","parameters"},"type":"function"}.
json::Json tool_definition_json(const Tool& tool);
// One definition per registered tool, in the registry's iteration order.
std::vector<json::Json> list_tool_definitions(const ToolRegistry& registry);
// The tool's own outcome unchanged, or "Unknown tool: <name>"; a fault that escapes a tool becomes the
// blocking-step error.
Result<json::Json> dispatch_tool_call(const ToolRegistry& registry, std::string_view name, json::Json args,
                                      const ToolContext& context);

std::string blocking_task_error(std::string_view failure);
std::string unknown_tool_error(std::string_view name);

// A limit read from the model bound as a signed 64-bit SQL value: above that range it is the range's end.
std::int64_t bind_limit(std::uint64_t limit);

// A number for a result: null when it is not finite.
json::Json finite_or_null(double value);
json::Json finite_or_null(const std::optional<double>& value);

// Schema helpers: {"description": d, "type": t}, and {"properties", "required", "type": "object"}.
json::Json typed_property(std::string_view type, std::string_view description);
json::Json object_schema(json::Json properties, std::vector<std::string> required);

}  // namespace pathlyra::ai::tools
