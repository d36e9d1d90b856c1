/*
 * Declares the commands with their modes and parameters, and ties each to the body that carries it
 * out. make_specs() writes the rows, command_specs() builds them once and keeps them, and a
 * CommandTable starts with one entry per row that points into that list and has no body.
 * Subsystems then fill entries through bind(), which throws on a mismatch with the row. Until that
 * has happened find() treats a command as absent, though spec() already knows it.
 * unqualified_type_name() supplies the state names that StateRegistry registers and the rows refer
 * to.
 */
#include "app/command_table.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace pathlyra::app {

namespace detail {

std::string unqualified_type_name(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free and not
    // delete; the unique_ptr does so on every way out.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // When demangling fails the raw name is used, so the function still answers, but with a text
    // no row would be likely to contain.
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    auto colon = name.rfind("::");
    // Skips the two colons themselves: in "pathlyra::store::DataStoreState" the last pair is at
    // 15, so the name starts at 17. A type outside any namespace keeps its whole name.
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace detail

namespace {

using Kind = Param::Kind;

// A handle is not an argument, so its type is only a filler; json_value also keeps bind() from
// asking for a record check.
Param handle() {
    return Param{Kind::handle, "handle", {}, ArgType::json_value};
}
// The name is the parameter's own and may differ between rows, as "state", "store" and "dataStore"
// do for the same kStore; the type is what identifies the state.
Param state(std::string_view name, std::string_view type) {
    return Param{Kind::state, name, type, ArgType::json_value};
}
Param arg(std::string_view key, ArgType type) {
    return Param{Kind::argument, key, {}, type};
}
// Whoever binds a command with such a parameter must supply a check under this key, or bind()
// throws.
Param record_arg(std::string_view key, std::string_view record_name) {
    return Param{Kind::argument, key, record_name, ArgType::record};
}
// Differs from record_arg() only in the type, which marks a list of the named records; the demand
// for a check is the same.
Param record_list_arg(std::string_view key, std::string_view record_name) {
    return Param{Kind::argument, key, record_name, ArgType::record_list};
}

constexpr auto sync = CommandMode::sync;
constexpr auto async = CommandMode::async;
// These must equal the unqualified class names that StateRegistry derives from the types. Renaming
// a state class without changing its text here leaves the rows naming a state that is not
// registered.
constexpr std::string_view kStore = "DataStoreState";
constexpr std::string_view kLive = "LiveStreamState";
constexpr std::string_view kMonitor = "ResourceMonitorState";
constexpr std::string_view kSecrets = "AiSecretsState";

// The order of parameters within a row has a meaning: the dispatcher takes and checks them in that
// order, so swapping two changes which of two bad ones is met first. In db_clear_module the module
// text comes before the store state.
std::vector<CommandSpec> make_specs() {
    using enum ArgType;
    // Each row needs a name of its own, since entries are looked up by it. The keys and types are
    // a contract with the bodies, which read them through CommandCall::arg(): a body asking for a
    // type that the value does not decode to throws. The optional_ types mark arguments that may
    // be missing or null, so export_history_csv can be called with csvContent alone.
    return {
        // History store and report export.
        {"db_clear_all", sync, {state("state", kStore)}},
        {"db_clear_module", sync, {arg("module", text), state("state", kStore)}},
        {"export_history_csv",
         sync,
         {arg("filenamePrefix", optional_text), arg("savePath", optional_text), arg("csvContent", text)}},
        {"export_report_html", sync, {arg("savePath", text), arg("htmlContent", text)}},
        {"export_report_json",
         sync,
         {arg("filenamePrefix", optional_text), arg("savePath", optional_text), arg("payload", json_value)}},
        {"export_report_pdf", sync, {arg("savePath", text), arg("htmlContent", text)}},
        {"get_data_persistence_settings", sync, {state("state", kStore)}},
        {"set_data_persistence_settings",
         sync,
         {state("state", kStore), record_arg("settings", "DataPersistenceSettings")}},
        {"run_data_retention_cleanup", sync, {state("state", kStore)}},
        // Route tracing and probing.
        {"get_route_probe_settings", sync, {state("state", kStore)}},
        {"set_route_probe_settings",
         sync,
         {state("state", kStore), record_arg("settings", "RouteProbeSettings")}},
        {"start_route_probe",
         async,
         {handle(), state("probeState", "RouteProbeState"), state("dataStore", kStore),
          arg("target", optional_text), arg("destPort", optional_u16)}},
        {"stop_route_probe", sync, {state("probeState", "RouteProbeState")}},
        {"start_route_trace",
         async,
         {handle(), state("state", "RouteTraceState"), state("dataStore", kStore), arg("target", text),
          arg("maxHops", u32), arg("timeoutMs", u64), arg("scene", optional_text)}},
        {"stop_route_trace", sync, {state("state", "RouteTraceState")}},
        // Latency and speed tests.
        {"start_latency_test",
         async,
         {handle(), state("dataStore", kStore), state("latencyState", "LatencyTestState"),
          record_list_arg("sites", "LatencySite"), arg("requestCount", u32), arg("timeoutSecs", u64),
          arg("scene", optional_text)}},
        {"start_speed_test",
         async,
         {handle(), state("dataStore", kStore), state("speedState", "SpeedTestState"),
          arg("downloadUrl", optional_text), arg("uploadUrl", optional_text), arg("scene", optional_text)}},
        {"stop_latency_test", sync, {state("latencyState", "LatencyTestState")}},
        {"stop_speed_test", sync, {state("speedState", "SpeedTestState")}},
        // Live stream capture.
        {"add_live_target", async, {arg("input", text), state("state", kLive)}},
        {"check_npcap_installed", async, {}},
        {"clear_live_history", async, {state("state", kLive)}},
        {"debug_list_process_endpoints", async, {arg("processNames", text_list)}},
        {"get_auto_pcap_device", async, {}},
        {"get_live_history", async, {arg("limit", optional_u64), state("state", kLive)}},
        {"get_live_preset_overrides", async, {state("dataStore", kStore)}},
        {"get_live_snapshot", async, {state("state", kLive), state("dataStore", kStore)}},
        {"get_preset_status", async, {state("state", kLive)}},
        {"install_npcap", async, {handle()}},
        {"list_pcap_devices", async, {}},
        {"list_platform_presets", async, {}},
        {"remove_live_target", async, {arg("input", text), state("state", kLive)}},
        {"set_enabled_presets", async, {arg("presetIds", text_list), state("state", kLive)}},
        {"set_live_preset_overrides",
         async,
         {record_arg("overrides", "LivePresetOverrides"), state("state", kLive), state("dataStore", kStore)}},
        {"start_live_capture",
         async,
         {arg("interface", optional_text), state("state", kLive), state("dataStore", kStore)}},
        {"stop_live_capture", async, {state("state", kLive), state("dataStore", kStore)}},
        // Host, line and resource information.
        {"finish_resource_run", async, {state("state", kMonitor), state("dataStore", kStore)}},
        {"get_active_network_info", async, {}},
        {"get_ip_region", async, {arg("ip", text)}},
        {"get_network_interfaces", sync, {}},
        {"get_optical_quality_result",
         async,
         {state("dataStore", kStore), arg("publicIp", text), arg("port", optional_text)}},
        {"get_pc_cpu_memory", async, {}},
        {"get_pc_dns", async, {}},
        {"get_pc_interface", async, {}},
        {"get_pc_os", sync, {}},
        {"get_pc_public_ip", async, {}},
        {"get_resource_chart_data", async, {state("dataStore", kStore), arg("sinceMs", u64)}},
        {"get_resource_snapshot",
         async,
         {state("state", kMonitor), state("dataStore", kStore), arg("cpuTopCount", u64),
          arg("memoryTopCount", u64)}},
        {"get_system_info", sync, {}},
        {"run_health_check", async, {arg("sites", text_list)}},
        {"start_resource_run",
         async,
         {state("state", kMonitor), state("dataStore", kStore), arg("scene", optional_text)}},
        // AI service client and sessions, data summaries, diagnosis pipeline.
        {"ai_analyze",
         async,
         {handle(), state("store", kStore), state("creds", kSecrets), arg("sessionId", text),
          arg("diagnosticResultsJson", optional_text)}},
        {"ai_build_summary",
         async,
         {handle(), state("store", kStore), arg("sessionId", text), arg("startMs", s64), arg("endMs", s64)}},
        {"ai_chat",
         async,
         {handle(), state("store", kStore), state("creds", kSecrets), arg("sessionId", text),
          arg("userMessage", text)}},
        {"ai_create_session", async, {state("store", kStore), record_arg("request", "CreateSessionRequest")}},
        {"ai_execute_diagnostics", async, {handle(), state("store", kStore), arg("sessionId", text)}},
        {"ai_fetch_temp_token", async, {arg("username", text)}},
        {"ai_generate_plan",
         async,
         {state("store", kStore), state("creds", kSecrets), arg("sessionId", text)}},
        {"ai_get_api_base_url", sync, {}},
        {"ai_get_session", async, {state("store", kStore), arg("sessionId", text)}},
        {"ai_is_configured", async, {state("creds", kSecrets)}},
        {"ai_list_sessions", async, {state("store", kStore), arg("limit", u32), arg("offset", u32)}},
        {"ai_load_settings", async, {state("store", kStore), state("creds", kSecrets)}},
        {"ai_save_settings",
         async,
         {state("store", kStore), state("creds", kSecrets), arg("settings", text)}},
        {"ai_test_connection", async, {state("store", kStore), state("creds", kSecrets)}},
        {"ai_update_plan", async, {state("store", kStore), arg("sessionId", text), arg("planJson", text)}},
        // AI tools and fix actions.
        {"apply_fix_action", sync, {arg("actionId", text), arg("dryRun", optional_bool)}},
        {"list_fix_actions", sync, {arg("findingIds", optional_text_list)}},
    };
}

}  // namespace

std::span<const CommandSpec> command_specs() {
    // Built on the first call and never changed afterwards, so the span and pointers to single
    // rows stay valid for as long as the program runs normally. Tables made later share the same
    // rows.
    static const std::vector<CommandSpec> specs = make_specs();
    return specs;
}

CommandTable::CommandTable() {
    // The loop variable has to be a reference: the entry keeps its address, and a copy would be
    // gone after each turn. The null body marks the command as not bound yet.
    for (const auto& spec : command_specs()) entries_.emplace(spec.name, Entry{&spec, nullptr, {}});
}

// Mistakes in binding are programming errors and throw std::logic_error. The checks come before
// the first change to the entry, so a refused call leaves it as it was.
void CommandTable::bind(std::string_view name, CommandBody body, RecordChecks record_checks) {
    auto it = entries_.find(name);
    if (it == entries_.end()) throw std::logic_error("no command " + std::string(name) + " in the table");
    Entry& entry = it->second;
    // A second body is refused rather than replacing the first, so two subsystems claiming one
    // command are noticed at start-up.
    if (entry.body) throw std::logic_error("command " + std::string(name) + " bound twice");
    // An empty function would be stored but look unbound to find(), hiding the mistake until the
    // command is called.
    if (!body) throw std::logic_error("command " + std::string(name) + " bound without a body");
    // Only record arguments need a check. For start_latency_test that means record_checks must
    // hold "sites", while requestCount and timeoutSecs pass without one. Just the presence of the
    // key is tested: neither the record type behind the check nor surplus keys are looked at.
    for (const auto& param : entry.spec->params) {
        bool needs_check = param.type == ArgType::record || param.type == ArgType::record_list;
        if (param.kind == Kind::argument && needs_check && !record_checks.contains(param.name)) {
            throw std::logic_error("command " + std::string(name) + " bound without a check for " +
                                   std::string(param.name));
        }
    }
    // From here on find() reports the command, so the checks stored next belong to the same step
    // and the entry must not be used in between.
    entry.body = std::move(body);
    entry.record_checks = std::move(record_checks);
}

// Null stands both for an unknown name and for a command still without a body; spec() tells the
// two apart. The pointer leads into this table and must not outlive it.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || !it->second.body) return nullptr;
    return &it->second;
}

// Answers from the row alone, whether or not a body is bound, so a known command can be told from
// a misspelt one.
const CommandSpec* CommandTable::spec(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.spec;
}

// Empty until the first bind(). Set against command_specs(), it shows which rows still have no
// body.
std::vector<std::string_view> CommandTable::bound_names() const {
    std::vector<std::string_view> names;
    for (const auto& [name, entry] : entries_) {
        if (entry.body) names.push_back(name);
    }
    return names;
}

}  // namespace pathlyra::app
