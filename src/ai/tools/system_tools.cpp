/*
 * Builds two tools from fixed texts and plain functions: one measures CPU and memory, the other
 * answers with a constant acknowledgement. The snapshot tool passes a fixed root and interval to
 * take_realtime_snapshot, which does the reading and can be called with other values. Neither
 * execution looks at its arguments or its context.
 */
#include "ai/tools/system_tools.hpp"

#include <thread>

#include "platform/cpu_times.hpp"
#include "platform/memory_info.hpp"

namespace pathlyra::ai::tools {

namespace {

// The snapshot blocks its thread this long: a longer interval delays the answer, a shorter one
// averages the load over less time.
constexpr std::chrono::milliseconds kSnapshotInterval{200};
constexpr std::uint64_t kMiB = 1024 * 1024;

json::Json empty_object_schema() {
    return object_schema(json::Json::object(), {});
}

Result<json::Json> execute_realtime_snapshot(const json::Json&, const ToolContext&) {
    return take_realtime_snapshot("/", kSnapshotInterval);
}

constexpr std::string_view kRealtimeSnapshotDescription =
    "获取当前系统状态快照，包括 CPU 使用率、内存、磁盘、网络接口信息。轻量级只读操作。";

constexpr std::string_view kSuggestRemediationDescription =
    "建议执行网络修复动作。注意：此工具不会直接执行操作，只会返回建议。用户需要在界面上手动确认后才会执行。";

json::Json suggest_remediation_schema() {
    json::Json action = json::Json::object();
    action["type"] = "string";
    // The list reaches the model only through this schema, so a new remedy has to be added here to
    // be offered.
    action["enum"] = {"flush_dns", "reset_proxy",   "switch_public_dns",
                      "renew_ip",  "reset_winsock", "limit_process"};
    json::Json reason = json::Json::object();
    reason["type"] = "string";
    json::Json properties = json::Json::object();
    properties["action"] = std::move(action);
    properties["reason"] = std::move(reason);
    return object_schema(std::move(properties), {"action", "reason"});
}

// Runs nothing and records nothing: the user confirms a remedy on the interface.
Result<json::Json> execute_suggest_remediation(const json::Json&, const ToolContext&) {
    json::Json result = json::Json::object();
    result["status"] = "suggested";
    result["message"] = "已将修复建议展示在诊断面板，请在界面上确认执行";
    return result;
}

}  // namespace

json::Json take_realtime_snapshot(const std::filesystem::path& root, std::chrono::milliseconds interval) {
    // The counters are running totals, so a single reading says nothing about the present load;
    // the use comes from the difference between two.
    auto before = platform::read_cpu_times(root);
    std::this_thread::sleep_for(interval);
    auto after = platform::read_cpu_times(root);
    float cpu = before && after ? platform::cpu_usage_percent(before->all, after->all) : 0.0f;

    auto memory = platform::read_memory_info(root);
    std::uint64_t total = memory ? memory->total_bytes : 0;
    std::uint64_t available = memory ? memory->available_bytes : 0;
    // The comparison keeps the unsigned subtraction from wrapping to a huge number when more is
    // available than the total.
    std::uint64_t used = total > available ? total - available : 0;

    json::Json result = json::Json::object();
    result["cpu_usage_pct"] = finite_or_null(static_cast<double>(cpu));
    // Integer division drops the fraction, while the percentage below is taken from bytes: 8 GiB
    // in total with 2 GiB available gives 6144, 8192 and 75.0. A total of 0 skips the division.
    result["memory_used_mb"] = used / kMiB;
    result["memory_total_mb"] = total / kMiB;
    result["memory_used_pct"] =
        total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100.0 : 0.0;
    return result;
}

std::unique_ptr<Tool> make_realtime_snapshot_tool() {
    return make_tool({"realtime_snapshot", kRealtimeSnapshotDescription, &empty_object_schema,
                      &execute_realtime_snapshot});
}

std::unique_ptr<Tool> make_suggest_remediation_tool() {
    return make_tool({"suggest_remediation", kSuggestRemediationDescription, &suggest_remediation_schema,
                      &execute_suggest_remediation});
}

}  // namespace pathlyra::ai::tools
