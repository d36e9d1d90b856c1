/*
 * Wraps a ToolSpec as a Tool, describes registered tools to the model as JSON and runs a call by
 * name. dispatch_tool_call turns both an unknown name and an escaped exception into an error
 * result, so its caller handles one kind of failure. The remaining functions shape values for
 * schemas, results and SQL limits.
 */
#include "ai/tools/tool.hpp"

#include <cmath>
#include <exception>
#include <limits>

namespace pathlyra::ai::tools {

namespace {

// Copies the spec, but the name and description in it are views: the text behind them must outlive
// the tool, as string literals do.
class SpecTool final : public Tool {
  public:
    explicit SpecTool(const ToolSpec& spec) : spec_(spec) {}
    std::string name() const override { return std::string(spec_.name); }
    std::string description() const override { return std::string(spec_.description); }
    json::Json parameters() const override { return spec_.parameters(); }
    Result<json::Json> execute(json::Json args, const ToolContext& context) const override {
        return spec_.execute(args, context);
    }

  private:
    ToolSpec spec_;
};

}  // namespace

std::unique_ptr<Tool> make_tool(const ToolSpec& spec) {
    return std::make_unique<SpecTool>(spec);
}

json::Json tool_definition_json(const Tool& tool) {
    json::Json function = json::Json::object();
    function["name"] = tool.name();
    function["description"] = tool.description();
    function["parameters"] = tool.parameters();
    json::Json definition = json::Json::object();
    definition["type"] = "function";
    definition["function"] = std::move(function);
    return definition;
}

std::vector<json::Json> list_tool_definitions(const ToolRegistry& registry) {
    std::vector<json::Json> definitions;
    definitions.reserve(registry.size());
    for (const auto& [name, tool] : registry) definitions.push_back(tool_definition_json(*tool));
    return definitions;
}

Result<json::Json> dispatch_tool_call(const ToolRegistry& registry, std::string_view name, json::Json args,
                                      const ToolContext& context) {
    const Tool* tool = find_by_name(registry, name);
    if (!tool) return fail(unknown_tool_error(name));
    // A tool's blocking step runs on this thread; a fault it throws must not end the caller's turn.
    try {
        return tool->execute(std::move(args), context);
    } catch (const std::exception& fault) {
        return fail(blocking_task_error(fault.what()));
    } catch (...) {
        // Something thrown that is not a std::exception has no what() to quote, so a fixed text
        // takes its place.
        return fail(blocking_task_error("unknown fault"));
    }
}

std::string blocking_task_error(std::string_view failure) {
    return std::string(kBlockingStepFailedPrefix) + std::string(failure);
}

std::string unknown_tool_error(std::string_view name) {
    return std::string(kUnknownToolPrefix) + std::string(name);
}

// Clamps before the cast, because 2^63 would otherwise become a negative number: 50 stays 50, and
// 2^63 becomes 2^63 - 1.
std::int64_t bind_limit(std::uint64_t limit) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(limit > kMax ? kMax : limit);
}

// JSON has no notation for NaN or infinity, so such a value has to become null before it enters a
// result.
json::Json finite_or_null(double value) {
    return std::isfinite(value) ? json::Json(value) : json::Json(nullptr);
}

// A missing number and a non-finite one both end as null, so the reader of the result cannot tell
// them apart.
json::Json finite_or_null(const std::optional<double>& value) {
    return value ? finite_or_null(*value) : json::Json(nullptr);
}

json::Json typed_property(std::string_view type, std::string_view description) {
    json::Json property = json::Json::object();
    property["type"] = std::string(type);
    property["description"] = std::string(description);
    return property;
}

// Every schema gets the "required" key, even when the list is empty, as it is for the snapshot
// tool.
json::Json object_schema(json::Json properties, std::vector<std::string> required) {
    json::Json schema = json::Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = json::Json(std::move(required));
    return schema;
}

}  // namespace pathlyra::ai::tools
