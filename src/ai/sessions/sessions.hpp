#pragma once
// Opening AI sessions: a fresh identifier and the stored row the diagnosis then fills in. A failure of the
// store is its own text, unchanged.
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

}  // namespace pathlyra::ai
