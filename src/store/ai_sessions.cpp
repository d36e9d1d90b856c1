/*
 * Keeps AI sessions and their messages in the history database, and reads them back whole, as a
 * list of digests or as a bare status. Every call opens its own connection from state.db_path, and
 * writes go through one helper, so calls share only the database and the state's clock. A session
 * is inserted as 'summarizing', moved on by status updates and closed as 'completed' or 'failed'.
 * The rules on which status may follow which sit in the WHERE clauses, not in code that reads
 * first, so a late write simply finds no row to change.
 */
#include "store/ai_sessions.hpp"

#include <array>
#include <tuple>

#include "store/history_db.hpp"
#include "store/row_reader.hpp"

namespace pathlyra::store {

namespace {

// The column name is put into the statement text, so it may only ever be one of these literals.
constexpr std::array<std::string_view, 5> kUpdatableColumns = {"plan_json", "report_json", "summary_json",
                                                               "error_message", "total_tokens_used"};

// A failure is the opener's or the database's own text, which the commands pass on unchanged.
template <class... Values>
Status run_on_own_connection(DataStoreState& state, std::string_view sql, const Values&... values) {
    // The connection lives for this one statement. Values are bound in the order given, the first
    // to ?1, so a caller's argument order has to follow the numbers in its SQL.
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    return connection->run(sql, values...);
}

// Columns are read by position, which ties this list to the first SELECT in read_session: a column
// added in the middle there shifts every number after it.
Result<records::AiSession> session_row(const Statement& statement) {
    RowReader r{statement, {}};
    records::AiSession session{r.text(0),
                               r.name_of<records::ProbePolicy>(1),
                               r.name_of<records::SessionStatus>(2),
                               r.text(3),
                               r.optional_integer(4),
                               r.optional_integer(5),
                               r.optional_text(6),
                               r.optional_text(7),
                               r.optional_text(8),
                               r.optional_text(9),
                               r.integer(10),
                               r.integer(11),
                               r.optional_integer(12)};
    return r.done(std::move(session));
}

Result<records::AiMessage> message_row(const Statement& statement) {
    RowReader r{statement, {}};
    records::AiMessage message{
        r.integer(0),       r.text(1),          r.text(2),          r.optional_text(3),    r.optional_text(4),
        r.optional_text(5), r.optional_text(6), r.optional_text(7), r.optional_integer(8), r.integer(9)};
    return r.done(std::move(message));
}

// The summary text and score of a stored report, each absent when the report lacks it or is not JSON.
std::pair<std::optional<std::string>, std::optional<double>> report_digest(
    const std::optional<std::string>& report_json) {
    std::pair<std::optional<std::string>, std::optional<double>> digest;
    if (!report_json) return digest;
    auto report = json::parse(*report_json);
    // A report that does not parse, or parses to something other than an object, gives an empty
    // digest instead of an error, so one damaged report cannot make the whole list fail.
    if (!report || !report->is_object()) return digest;
    // The two fields are looked up independently, and one of the wrong type counts as absent:
    // {"summary": 5, "overallScore": 87} gives no summary and a score of 87.
    if (auto summary = report->find("summary"); summary != report->end() && summary->is_string()) {
        digest.first = summary->get<std::string>();
    }
    if (auto score = report->find("overallScore"); score != report->end() && score->is_number()) {
        digest.second = score->get<double>();
    }
    return digest;
}

Result<records::AiSessionDigest> digest_row(const Statement& statement) {
    RowReader r{statement, {}};
    records::AiSessionDigest digest{r.text(0),
                                    r.name_of<records::ProbePolicy>(1),
                                    r.name_of<records::SessionStatus>(2),
                                    r.text(3),
                                    r.integer(4),
                                    r.optional_integer(5),
                                    {},
                                    {}};
    std::tie(digest.reportSummary, digest.reportScore) = report_digest(r.optional_text(6));
    return r.done(std::move(digest));
}

Result<records::AiSessionDetail> read_session(DataStoreState& state, std::string_view session_id) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    auto sessions = rows_of<records::AiSession>(
        *connection,
        "SELECT id, probe_policy, status, scene, time_range_start_ms, time_range_end_ms, "
        "summary_json, plan_json, report_json, error_message, total_tokens_used, created_at, "
        "completed_at FROM ai_sessions WHERE id = ?1",
        session_row, session_id);
    if (!sessions) return fail(sessions.error());
    // An unknown id ends here with kNoRowsText; without this check front() below would be called
    // on an empty vector. A session that has no messages is no error and gives an empty list.
    if (sessions->empty()) return fail(std::string(kNoRowsText));
    // Messages stored within the same millisecond keep the order they were stored in.
    auto messages = rows_of<records::AiMessage>(
        *connection,
        "SELECT id, session_id, role, content, tool_calls_json, tool_name, tool_call_id, "
        "tool_response_summary, tokens_used, created_at FROM ai_messages WHERE session_id = ?1 "
        "ORDER BY created_at, id",
        message_row, session_id);
    if (!messages) return fail(messages.error());
    return records::AiSessionDetail{std::move(*messages), std::move(sessions->front())};
}

// Fetches just two columns, sparing the JSON texts and messages that read_session loads. The
// status stays plain text here, while session_row turns it into a records::SessionStatus.
Result<AiSessionStage> read_stage(DataStoreState& state, std::string_view session_id) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    auto statement = connection->prepare("SELECT status, created_at FROM ai_sessions WHERE id = ?1");
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(session_id); !bound) return fail(bound.error());
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (*step == StepResult::Done) return fail(std::string(kNoRowsText));
    auto status = statement->text(0);
    if (!status) return fail(status.error());
    auto created = statement->integer(1);
    if (!created) return fail(created.error());
    return AiSessionStage{std::move(*status), *created};
}

Result<std::vector<records::AiSessionDigest>> read_list(DataStoreState& state, std::uint32_t limit,
                                                        std::uint32_t offset) {
    auto connection = open_history_db(state.db_path);
    if (!connection) return fail(connection.error());
    // Newest first, a page at a time: limit 20 with offset 40 skips the 40 newest sessions and
    // gives the next 20 at most, and an offset past the end gives an empty list.
    return rows_of<records::AiSessionDigest>(
        *connection,
        "SELECT id, probe_policy, status, scene, created_at, completed_at, report_json FROM ai_sessions "
        "ORDER BY created_at DESC LIMIT ?1 OFFSET ?2",
        digest_row, limit, offset);
}

}  // namespace

Result<records::AiSessionDetail> load_ai_session(DataStoreState& state, std::string_view session_id) {
    return read_session(state, session_id);
}

Result<std::vector<records::AiSessionDigest>> list_ai_sessions(DataStoreState& state, std::uint32_t limit,
                                                               std::uint32_t offset) {
    return read_list(state, limit, offset);
}

Status insert_ai_session(DataStoreState& state, std::string_view id, std::string_view probe_policy,
                         std::string_view scene, std::optional<std::int64_t> window_start_ms,
                         std::optional<std::int64_t> window_end_ms) {
    // The first status is fixed here, and it is one of the four that fail_ai_session accepts, so a
    // session can be failed from the moment it exists.
    return run_on_own_connection(
        state,
        "INSERT INTO ai_sessions (id, probe_policy, status, scene, time_range_start_ms, "
        "time_range_end_ms, created_at) VALUES (?1, ?2, 'summarizing', ?3, ?4, ?5, ?6)",
        id, probe_policy, scene, window_start_ms, window_end_ms, state.now_ms());
}

// No id is passed, so the database assigns it; read_session sorts by it when two messages share a
// created_at.
Status insert_ai_message(DataStoreState& state, const AiMessageRow& m) {
    return run_on_own_connection(
        state,
        "INSERT INTO ai_messages (session_id, role, content, tool_calls_json, tool_name, tool_call_id, "
        "tool_response_summary, tokens_used, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        m.session_id, m.role, m.content, m.tool_calls_json, m.tool_name, m.tool_call_id,
        m.tool_response_summary, m.tokens_used, state.now_ms());
}

Status update_ai_session_field(DataStoreState& state, std::string_view session_id, std::string_view column,
                               std::string_view value) {
    auto allowed = std::find(kUpdatableColumns.begin(), kUpdatableColumns.end(), column);
    if (allowed == kUpdatableColumns.end()) {
        return fail("update_ai_session_field: unknown field '" + std::string(column) + "'");
    }
    // The statement takes the literal from the list, not the caller's text, while the value is
    // bound as a parameter.
    return run_on_own_connection(
        state, "UPDATE ai_sessions SET " + std::string(*allowed) + " = ?1 WHERE id = ?2", value, session_id);
}

// A failed diagnosis stays failed: a step of it still under way when it was replaced changes nothing.
Status set_ai_session_status(DataStoreState& state, std::string_view session_id, std::string_view status) {
    return run_on_own_connection(
        state, "UPDATE ai_sessions SET status = ?1 WHERE id = ?2 AND status <> 'failed'", status, session_id);
}

// Only the four unfinished statuses match, so a completed session cannot turn into a failure and a
// second call cannot replace the first error message. A new unfinished status has to be added here
// and in fail_unfinished_ai_sessions.
Status fail_ai_session(DataStoreState& state, std::string_view session_id, std::string_view error_message) {
    return run_on_own_connection(state,
                                 "UPDATE ai_sessions SET status = 'failed', error_message = ?1 WHERE id = ?2 "
                                 "AND status IN ('summarizing', 'planning', 'executing', 'analyzing')",
                                 error_message, session_id);
}

// Closes sessions in bulk, sparing except_id and whatever is not older than the limit: with
// created_before 1000, one created at 999 is failed and one created at 1000 is left alone.
Status fail_unfinished_ai_sessions(DataStoreState& state, std::int64_t created_before,
                                   std::string_view except_id, std::string_view error_message) {
    return run_on_own_connection(
        state,
        "UPDATE ai_sessions SET status = 'failed', error_message = ?1 WHERE status IN ('summarizing', "
        "'planning', 'executing', 'analyzing') AND created_at < ?2 AND id <> ?3",
        error_message, created_before, except_id);
}

Result<AiSessionStage> ai_session_stage(DataStoreState& state, std::string_view session_id) {
    return read_stage(state, session_id);
}

// Status, report, tokens and completion time change in one statement, so no reader finds this
// update half done. If the session was failed meanwhile, the condition keeps it failed and the
// report is not stored.
Status complete_ai_session(DataStoreState& state, std::string_view session_id, std::string_view report_json,
                           std::int64_t total_tokens_used) {
    return run_on_own_connection(
        state,
        "UPDATE ai_sessions SET status = 'completed', report_json = ?1, total_tokens_used = "
        "?2, completed_at = ?3 WHERE id = ?4 AND status <> 'failed'",
        report_json, total_tokens_used, state.now_ms(), session_id);
}

}  // namespace pathlyra::store
