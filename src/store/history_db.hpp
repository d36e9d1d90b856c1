#pragma once
// The history database: where the connection settings are applied, the schema and its upgrade steps.
#include <array>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kHighestParameterNumber = 32766;

// Opens a connection with the store's settings: busy timeout, write-ahead log, synchronous NORMAL, foreign
// keys on. Every store operation opens its own and drops it before returning.
Result<Connection> open_history_db(const std::string& path);

// Creates every table and index that is missing, as one batch.
Status apply_schema(Connection& connection);

// The upgrade steps, on new files as on files of earlier layouts: the added columns (each runs alone, and
// its failure is expected and dropped), then the indexes of the columns that cascades follow (a failure
// is logged).
void run_migrations(Connection& connection);

// Indexes for the time-window reads of the latency and live-snapshot tables (created by apply_schema).
extern const std::array<std::string_view, 2> kWindowIndexes;

}  // namespace pathlyra::store
