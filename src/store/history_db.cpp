#include "store/history_db.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "core/text/ascii.hpp"

namespace pathlyra::store {

namespace {

constexpr std::string_view kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_runs (
    id TEXT PRIMARY KEY,
    module TEXT NOT NULL,
    scene TEXT NOT NULL,
    trigger TEXT NOT NULL,
    status TEXT NOT NULL,
    started_at_ms INTEGER NOT NULL,
    ended_at_ms INTEGER,
    config_json TEXT,
    error_text TEXT
);
CREATE INDEX IF NOT EXISTS idx_collection_runs_module_time ON collection_runs(module, started_at_ms DESC);
CREATE TABLE IF NOT EXISTS live_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL REFERENCES collection_runs(id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    total_bitrate_kbps REAL NOT NULL,
    active_target_count INTEGER NOT NULL,
    interface_name TEXT,
    targets_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_live_snapshots_run_ts ON live_snapshots(run_id, ts_ms);
CREATE TABLE IF NOT EXISTS live_stream_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    snapshot_id INTEGER NOT NULL REFERENCES live_snapshots(id) ON DELETE CASCADE,
    domain TEXT,
    ip TEXT NOT NULL,
    port INTEGER NOT NULL,
    protocol TEXT NOT NULL,
    bitrate_kbps REAL NOT NULL,
    tcp_retrans_pct REAL,
    udp_loss_pct REAL,
    stability_pct REAL NOT NULL,
    rtt_ms REAL,
    jitter_ms REAL,
    duration_secs REAL NOT NULL,
    total_packets INTEGER NOT NULL,
    total_bytes INTEGER NOT NULL,
    is_upload INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_live_metrics_snapshot ON live_stream_metrics(snapshot_id);
CREATE TABLE IF NOT EXISTS resource_samples (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL REFERENCES collection_runs(id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    cpu_overall_pct REAL NOT NULL,
    memory_used_mb INTEGER NOT NULL,
    memory_total_mb INTEGER NOT NULL,
    disk_used_gb REAL NOT NULL,
    disk_total_gb REAL NOT NULL,
    net_rx_bps INTEGER NOT NULL,
    net_tx_bps INTEGER NOT NULL,
    cpu_top_json TEXT,
    memory_top_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_resource_samples_ts ON resource_samples(ts_ms DESC);
CREATE TABLE IF NOT EXISTS latency_samples (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL REFERENCES collection_runs(id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    scene TEXT NOT NULL DEFAULT 'normal',
    target TEXT NOT NULL,
    latency_ms REAL NOT NULL,
    jitter_ms REAL,
    packet_loss_pct REAL,
    dns_ms REAL,
    status TEXT
);
CREATE INDEX IF NOT EXISTS idx_latency_samples_target_ts ON latency_samples(target, ts_ms DESC);
CREATE TABLE IF NOT EXISTS speed_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL REFERENCES collection_runs(id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    target TEXT,
    download_mbps REAL,
    upload_mbps REAL,
    latency_ms REAL,
    jitter_ms REAL,
    raw_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_speed_results_ts ON speed_results(ts_ms DESC);
CREATE TABLE IF NOT EXISTS metric_agg_1m (
    module TEXT NOT NULL,
    metric_name TEXT NOT NULL,
    window_start_ms INTEGER NOT NULL,
    window_end_ms INTEGER NOT NULL,
    tags_hash TEXT NOT NULL,
    tags_json TEXT,
    sample_count INTEGER NOT NULL,
    value_min REAL,
    value_max REAL,
    value_avg REAL,
    value_p95 REAL,
    PRIMARY KEY (module, metric_name, window_start_ms, tags_hash)
);
CREATE INDEX IF NOT EXISTS idx_metric_agg_1m_module_time ON metric_agg_1m(module, window_start_ms DESC);
CREATE TABLE IF NOT EXISTS ai_sessions (
    id TEXT PRIMARY KEY,
    probe_policy TEXT NOT NULL DEFAULT 'smart',
    status TEXT NOT NULL DEFAULT 'summarizing',
    scene TEXT NOT NULL DEFAULT 'normal',
    time_range_start_ms INTEGER,
    time_range_end_ms INTEGER,
    summary_json TEXT,
    plan_json TEXT,
    report_json TEXT,
    error_message TEXT,
    total_tokens_used INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL,
    completed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_ai_sessions_created ON ai_sessions(created_at);
CREATE INDEX IF NOT EXISTS idx_ai_sessions_status ON ai_sessions(status);
CREATE TABLE IF NOT EXISTS ai_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL REFERENCES ai_sessions(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT,
    tool_calls_json TEXT,
    tool_name TEXT,
    tool_call_id TEXT,
    tool_response_summary TEXT,
    tokens_used INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_messages_session ON ai_messages(session_id, created_at);
CREATE TABLE IF NOT EXISTS route_trace_results (
    run_id TEXT PRIMARY KEY REFERENCES collection_runs(id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    target TEXT NOT NULL,
    total_hops INTEGER,
    reached INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER,
    scene TEXT
);
CREATE INDEX IF NOT EXISTS idx_route_trace_results_ts ON route_trace_results(ts_ms DESC);
CREATE INDEX IF NOT EXISTS idx_route_trace_results_target ON route_trace_results(target, ts_ms DESC);
CREATE TABLE IF NOT EXISTS route_trace_hops (
    run_id TEXT NOT NULL REFERENCES route_trace_results(run_id) ON DELETE CASCADE,
    hop_idx INTEGER NOT NULL,
    address TEXT,
    rtt_avg_ms REAL,
    rtt_samples_json TEXT,
    timeout_count INTEGER,
    status TEXT,
    PRIMARY KEY (run_id, hop_idx)
);
CREATE TABLE IF NOT EXISTS route_probe_results (
    run_id TEXT PRIMARY KEY REFERENCES collection_runs(id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    target TEXT NOT NULL,
    dest_ip TEXT,
    paths_count INTEGER,
    unique_paths INTEGER,
    avg_quality_score REAL,
    min_quality_score REAL,
    stable_paths INTEGER,
    unstable_paths INTEGER,
    reached INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER,
    scene TEXT,
    paths_json TEXT NOT NULL,
    anomalies_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_route_probe_results_ts ON route_probe_results(ts_ms DESC);
CREATE INDEX IF NOT EXISTS idx_route_probe_results_target ON route_probe_results(target, ts_ms DESC);
CREATE TABLE IF NOT EXISTS optical_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts_ms INTEGER NOT NULL,
    public_ip TEXT,
    port TEXT,
    status TEXT NOT NULL,
    optical_power_rx REAL,
    optical_power_tx REAL,
    attenuation_up_db REAL,
    attenuation_down_db REAL,
    rate_down_mbps REAL,
    rate_up_mbps REAL,
    error_code TEXT,
    error_message TEXT,
    raw_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_optical_results_ts ON optical_results(ts_ms DESC);
)SQL";

// One upgrade step: what it runs, and a query that answers a row when the file has what the step makes
// already. Files of users carry no version and any prefix of these steps (each ran alone and its failure
// was dropped), so every step looks before it acts. The version after step i is i + 1.
struct Migration {
    std::string_view sql;
    std::string_view done_when;
};

constexpr std::array<Migration, kSchemaVersion> kMigrations = {{
    {"ALTER TABLE resource_samples ADD COLUMN gpu_utilization_pct INTEGER",
     "SELECT 1 FROM pragma_table_info('resource_samples') WHERE name = 'gpu_utilization_pct'"},
    {"ALTER TABLE resource_samples ADD COLUMN disk_active_pct INTEGER",
     "SELECT 1 FROM pragma_table_info('resource_samples') WHERE name = 'disk_active_pct'"},
    {"ALTER TABLE resource_samples ADD COLUMN is_anomaly INTEGER NOT NULL DEFAULT 0",
     "SELECT 1 FROM pragma_table_info('resource_samples') WHERE name = 'is_anomaly'"},
    {"ALTER TABLE optical_results ADD COLUMN attenuation_up_db REAL",
     "SELECT 1 FROM pragma_table_info('optical_results') WHERE name = 'attenuation_up_db'"},
    {"ALTER TABLE optical_results ADD COLUMN attenuation_down_db REAL",
     "SELECT 1 FROM pragma_table_info('optical_results') WHERE name = 'attenuation_down_db'"},
    {"ALTER TABLE latency_samples ADD COLUMN scene TEXT NOT NULL DEFAULT 'normal'",
     "SELECT 1 FROM pragma_table_info('latency_samples') WHERE name = 'scene'"},
    {"ALTER TABLE live_stream_metrics ADD COLUMN is_upload INTEGER NOT NULL DEFAULT 0",
     "SELECT 1 FROM pragma_table_info('live_stream_metrics') WHERE name = 'is_upload'"},
    {"ALTER TABLE ai_sessions RENAME COLUMN mode TO probe_policy",
     "SELECT 1 FROM pragma_table_info('ai_sessions') WHERE name = 'probe_policy'"},
    {"UPDATE ai_sessions SET probe_policy = 'smart' WHERE probe_policy IN ('realtime', 'history')",
     "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM ai_sessions WHERE probe_policy IN ('realtime', 'history'))"},
    // The run columns that cascades follow and that no other index begins with: without these each deleted
    // run is looked up by a scan of the whole table, and clearing a large history holds the write lock for
    // seconds.
    {"CREATE INDEX IF NOT EXISTS idx_resource_samples_run ON resource_samples(run_id)",
     "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_resource_samples_run'"},
    {"CREATE INDEX IF NOT EXISTS idx_latency_samples_run ON latency_samples(run_id)",
     "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_latency_samples_run'"},
    {"CREATE INDEX IF NOT EXISTS idx_speed_results_run ON speed_results(run_id)",
     "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_speed_results_run'"},
}};

Result<bool> answers_a_row(Connection& connection, std::string_view query) {
    auto statement = connection.prepare(query);
    if (!statement) return fail(statement.error());
    auto step = statement->step();
    if (!step) return fail(step.error());
    return *step == StepResult::Row;
}

// The step inside one transaction; with `version`, the file's version is raised in the same transaction.
Status apply_migration(Connection& connection, const Migration& step, std::optional<int> version) {
    auto transaction = Transaction::begin(connection);
    if (!transaction) return fail(transaction.error());
    auto done = answers_a_row(connection, step.done_when);
    if (!done) return fail(done.error());
    if (!*done) {
        if (auto applied = connection.exec(std::string(step.sql)); !applied) return applied;
    }
    if (version) {
        if (auto raised = connection.exec("PRAGMA user_version = " + std::to_string(*version)); !raised)
            return raised;
    }
    return transaction->commit();
}

Status set_pragma(Connection& connection, std::string_view pragma) {
    // journal_mode answers with a row, so every pragma is stepped to its end.
    auto statement = connection.prepare(pragma);
    if (!statement) return fail(statement.error());
    return statement->run();
}

// Turning a new file's journal into a write-ahead log needs the file to itself, and the library does not
// wait for that as it waits for other locks: a program opening the file at the same moment makes it
// answer busy at once, so the switch is tried again for as long as any other lock would be waited for.
Status set_journal_mode_wal(Connection& connection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        auto set = set_pragma(connection, "PRAGMA journal_mode = WAL");
        if (set || !connection.last_error_was_busy() || std::chrono::steady_clock::now() >= deadline)
            return set;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

const std::array<std::string_view, 14> kHistoryTables = {
    "app_settings",        "collection_runs", "live_snapshots",      "live_stream_metrics",
    "resource_samples",    "latency_samples", "speed_results",       "metric_agg_1m",
    "ai_sessions",         "ai_messages",     "route_trace_results", "route_trace_hops",
    "route_probe_results", "optical_results",
};

namespace {

std::string lowered(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = text::ascii_lower(c);
    return out;
}

// The names a query of one parameter answers, lowered.
std::set<std::string> names_of(Connection& connection, std::string_view query, std::string_view parameter) {
    std::set<std::string> names;
    auto statement = connection.prepare(query);
    if (!statement || !statement->bind(1, parameter)) return names;
    while (true) {
        auto step = statement->step();
        if (!step || *step != StepResult::Row) break;
        if (auto name = statement->text(0)) names.insert(lowered(*name));
    }
    return names;
}

std::set<std::string> columns_of(Connection& connection, std::string_view table) {
    return names_of(connection, "SELECT name FROM pragma_table_info(?1)", table);
}

// What the schema makes: the columns of every table as the batch and all the steps leave them, and the
// indexes of the batch itself (the steps' own are looked for before they are made, and a step that cannot
// make one never ends the start). Names are compared as the library does, without case.
struct OurSchema {
    std::map<std::string, std::set<std::string>> columns;
    std::set<std::string> batch_indexes;
};

const OurSchema& our_schema() {
    static const auto schema = [] {
        OurSchema made;
        auto scratch = Connection::open(":memory:");
        if (!scratch || !apply_schema(*scratch)) return made;
        made.batch_indexes =
            names_of(*scratch, "SELECT name FROM sqlite_master WHERE type = ?1 AND sql IS NOT NULL", "index");
        run_migrations(*scratch);
        for (auto table : kHistoryTables) made.columns[lowered(table)] = columns_of(*scratch, table);
        return made;
    }();
    return schema;
}

std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) (out += c) += c == '"' ? "\"" : "";
    return out + "\"";
}

}  // namespace

// The schema batch and the steps keep whatever a file holds beside our tables and look at our tables'
// columns by name alone; so the file's tables of our names are made again on a scratch database from
// their column names, the batch and the steps above the file's version run there as they would on the
// file, and each of those tables must then have every column of ours (every read and write names them)
// and no column more that an insert cannot leave out.
HistoryFileFit fit_of_history_file(const FileSchema& schema) {
    using enum HistoryFileFit::Verdict;
    if (schema.user_version > kSchemaVersion)
        return {newer, "schema version " + std::to_string(schema.user_version)};
    if (schema.user_version < 0) return {foreign, "schema version " + std::to_string(schema.user_version)};
    const auto& [made, batch_indexes] = our_schema();
    // A view or an index of a table's name keeps the table from being made: nothing could be stored in it.
    // A table or a view of one of the batch's index names stops the batch halfway, so it is looked for here,
    // before anything is written; an index of that name is taken as it is.
    for (const auto& entry : schema.views_and_indexes) {
        const std::string name = lowered(entry.name);
        if (made.contains(name) || (entry.type == "view" && batch_indexes.contains(name)))
            return {foreign, entry.type + " " + entry.name};
    }
    for (const auto& table : schema.tables) {
        if (batch_indexes.contains(lowered(table.name))) return {foreign, "table " + table.name};
    }
    auto scratch = Connection::open(":memory:");
    if (!scratch) return {foreign, "not compared: " + scratch.error()};
    std::vector<const FileTable*> ours_there;
    for (const auto& table : schema.tables) {
        if (!made.contains(lowered(table.name))) continue;
        std::string create = "CREATE TABLE " + sql_name(table.name) + " (";
        for (const auto& column : table.columns) {
            if (&column != &table.columns.front()) create += ", ";
            create += sql_name(column.name);
        }
        if (table.columns.empty() || !scratch->exec(create + ")")) return {foreign, "table " + table.name};
        ours_there.push_back(&table);
    }
    if (ours_there.empty()) return {ours, {}};
    if (auto applied = apply_schema(*scratch); !applied) return {foreign, applied.error()};
    for (auto index = static_cast<std::size_t>(schema.user_version); index < kMigrations.size(); ++index)
        (void)apply_migration(*scratch, kMigrations[index], std::nullopt);
    for (const FileTable* table : ours_there) {
        const auto& wanted = made.at(lowered(table->name));
        const std::set<std::string> found = columns_of(*scratch, table->name);
        for (const auto& column : wanted) {
            if (!found.contains(column))
                return {foreign, "column " + table->name + "." + column + " missing"};
        }
        for (const auto& column : table->columns) {
            if (column.required && !wanted.contains(lowered(column.name)) &&
                found.contains(lowered(column.name)))
                return {foreign, "column " + table->name + "." + column.name + " required"};
        }
    }
    return {ours, {}};
}

// Without these, the window reads on latency samples and live snapshots walk the whole table.
const std::array<std::string_view, 2> kWindowIndexes = {
    "CREATE INDEX IF NOT EXISTS idx_latency_samples_ts ON latency_samples(ts_ms)",
    "CREATE INDEX IF NOT EXISTS idx_live_snapshots_ts ON live_snapshots(ts_ms)",
};

Result<Connection> open_history_db(const std::string& path) {
    auto connection = Connection::open(path);
    if (!connection) return fail("failed to open sqlite db: " + connection.error());
    if (auto busy = connection->set_busy_timeout(kBusyTimeoutMs); !busy) {
        return fail("failed to open sqlite db: " + busy.error());
    }
    // The same highest parameter number on every build of the library, so its refusal text is one.
    connection->limit_parameter_numbers(kHighestParameterNumber);
    if (auto set = set_journal_mode_wal(*connection); !set) {
        return fail("failed to set journal_mode: " + set.error());
    }
    if (auto set = set_pragma(*connection, "PRAGMA synchronous = NORMAL"); !set) {
        return fail("failed to set synchronous: " + set.error());
    }
    if (auto set = set_pragma(*connection, "PRAGMA foreign_keys = ON"); !set) {
        return fail("failed to set foreign_keys: " + set.error());
    }
    return connection;
}

Status apply_schema(Connection& connection) {
    std::string batch(kSchema);
    for (auto index : kWindowIndexes) (batch += index) += ";\n";
    if (auto applied = connection.exec(batch); !applied) {
        return fail("failed to initialize schema: " + applied.error());
    }
    return {};
}

Result<int> schema_version(Connection& connection) {
    auto statement = connection.prepare("PRAGMA user_version");
    if (!statement) return fail(statement.error());
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (*step != StepResult::Row) return fail("no schema version");
    return statement->integer(0);
}

Status prepare_schema(Connection& connection) {
    if (auto version = schema_version(connection); version && *version > kSchemaVersion) {
        log::warn(
            "history file has schema version {}, newer than this program's {}: opened without migrating",
            *version, kSchemaVersion);
        return {};
    }
    if (auto schema = apply_schema(connection); !schema) return schema;
    run_migrations(connection);
    return {};
}

// A failed step is logged and leaves the version below it, so that it is tried again at the next open;
// the steps after it still run (each looks first), but none raises the version past the failed one.
void run_migrations(Connection& connection) {
    auto found = schema_version(connection);
    if (!found) {
        log::error("history schema version not read: {}", found.error());
        return;
    }
    bool raising = true;
    for (int index = *found; index < kSchemaVersion; ++index) {
        const Migration& step = kMigrations[static_cast<std::size_t>(index)];
        auto applied = apply_migration(connection, step, raising ? std::optional(index + 1) : std::nullopt);
        if (!applied) {
            log::error("history migration {} failed ({}): {}", index + 1, step.sql, applied.error());
            raising = false;
        }
    }
}

}  // namespace pathlyra::store
