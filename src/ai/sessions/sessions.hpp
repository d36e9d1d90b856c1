#pragma once
// Opening AI sessions: a fresh identifier and the stored row the diagnosis then fills in; reading them back
// for the AI page. A failure of the history file is told in the measuring pages' words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/session_records.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

// A version 4 UUID from the system's random source, 36 lower-case characters.
Result<std::string> make_session_id();

Result<records::CreateSessionResponse> create_ai_session(store::DataStoreState& store,
                                                         const records::CreateSessionRequest& request);

// The session with its messages; an identifier that names none keeps the store's "Query returned no rows".
Result<records::AiSessionDetail> read_ai_session(store::DataStoreState& store, std::string_view session_id);

// Newest first.
Result<std::vector<records::AiSessionDigest>> read_ai_session_list(store::DataStoreState& store,
                                                                   std::uint32_t limit, std::uint32_t offset);

}  // namespace pathlyra::ai
