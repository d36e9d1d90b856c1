#pragma once
// AI diagnosis sessions and their chat messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/session_records.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::store {

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// The session with its messages, or "Query returned no rows". A status or policy that is none of the
// declared names is the row's error.
Result<records::AiSessionDetail> load_ai_session(DataStoreState& state, std::string_view session_id);

// Newest first.
Result<std::vector<records::AiSessionDigest>> list_ai_sessions(DataStoreState& state, std::uint32_t limit,
                                                               std::uint32_t offset);

Status insert_ai_session(DataStoreState& state, std::string_view id, std::string_view probe_policy,
                         std::string_view scene, std::optional<std::int64_t> window_start_ms,
                         std::optional<std::int64_t> window_end_ms);

struct AiMessageRow {
    std::string session_id;
    std::string role;
    std::optional<std::string> content;
    std::optional<std::string> tool_calls_json;
    std::optional<std::string> tool_name;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> tool_response_summary;
    std::optional<std::int64_t> tokens_used = 0;  // none: stored NULL
};
Status insert_ai_message(DataStoreState& state, const AiMessageRow& message);

// Sets one of plan_json, report_json, summary_json, error_message or total_tokens_used; any other column
// name is refused before the database is opened.
Status update_ai_session_field(DataStoreState& state, std::string_view session_id, std::string_view column,
                               std::string_view value);
// Leaves a "failed" session as it is, as complete_ai_session does.
Status set_ai_session_status(DataStoreState& state, std::string_view session_id, std::string_view status);
// A session still on its way ("summarizing" to "analyzing") becomes "failed" with the message; any other
// is left as it is.
Status fail_ai_session(DataStoreState& state, std::string_view session_id, std::string_view error_message);
// The same for every session on its way created before `created_before`, but `except_id`.
Status fail_unfinished_ai_sessions(DataStoreState& state, std::int64_t created_before,
                                   std::string_view except_id, std::string_view error_message);

struct AiSessionStage {
    std::string status;
    std::int64_t created_at = 0;
};
// The session's status and creation time, or "Query returned no rows".
Result<AiSessionStage> ai_session_stage(DataStoreState& state, std::string_view session_id);
Status complete_ai_session(DataStoreState& state, std::string_view session_id, std::string_view report_json,
                           std::int64_t total_tokens_used);

}  // namespace pathlyra::store
