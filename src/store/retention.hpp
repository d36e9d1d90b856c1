#pragma once
// Retention of old rows (three days raw, thirty days aggregates, fourteen days AI sessions) and the two
// clearing operations behind the history page.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::store {

inline constexpr std::int64_t kRawHorizonMs = 259'200'000;
inline constexpr std::int64_t kAggregateHorizonMs = 2'592'000'000;
inline constexpr std::int64_t kAiHorizonMs = 1'209'600'000;
inline constexpr std::int64_t kRetentionIntervalMs = 21'600'000;

Status run_data_retention(const DataStoreState& state, std::int64_t now_ms);

// Runs retention on the caller's thread when six hours have passed since the last run; reserved under the
// tracker lock so that writers arriving together start only one. Never reports an error.
void maybe_run_retention(DataStoreState& state);

// A module name the clearing does not know, before the name.
inline constexpr std::string_view kUnknownModulePrefix = "unknown module: ";

Status clear_all_history(const DataStoreState& state);
Status clear_module_history(const DataStoreState& state, std::string_view module);

}  // namespace pathlyra::store
