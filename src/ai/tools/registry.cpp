/*
 * Fills a new registry with one object per tool, each filed under the name the tool itself
 * reports, and returns it by value, so separate registries share no tool objects. Registration
 * order does not reach the model, because the map is unordered.
 */
#include "ai/tools/history_tools.hpp"
#include "ai/tools/measurement_tools.hpp"
#include "ai/tools/system_tools.hpp"
#include "ai/tools/tool.hpp"

namespace pathlyra::ai::tools {

ToolRegistry build_tool_registry() {
    ToolRegistry registry;
    register_by_name(registry, make_query_metrics_tool());
    register_by_name(registry, make_query_trace_history_tool());
    register_by_name(registry, make_query_optical_history_tool());
    register_by_name(registry, make_query_live_history_tool());
    register_by_name(registry, make_realtime_snapshot_tool());
    register_by_name(registry, make_suggest_remediation_tool());
    register_by_name(registry, make_run_speed_test_tool());
    register_by_name(registry, make_run_latency_test_tool());
    register_by_name(registry, make_run_route_trace_tool());
    return registry;
}

}  // namespace pathlyra::ai::tools
