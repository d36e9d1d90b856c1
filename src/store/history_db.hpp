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
// The number of upgrade steps: a file at this version (PRAGMA user_version) has them all.
inline constexpr int kSchemaVersion = 12;

// Opens a connection with the store's settings: busy timeout, write-ahead log, synchronous NORMAL, foreign
// keys on. Every store operation opens its own and drops it before returning.
Result<Connection> open_history_db(const std::string& path);

// The start-up connection's schema work: the schema batch, then the upgrade steps above the file's
// version. A file of a newer program is left as it is (the log says so). Fails only with the batch's text.
Status prepare_schema(Connection& connection);

// Creates every table and index that is missing, as one batch.
Status apply_schema(Connection& connection);

// The upgrade steps above the file's version, on new files as on files of earlier layouts, each in a
// transaction that raises the version: the added columns, the renamed and rewritten AI policy, then the
// indexes of the columns that cascades follow. A failure is logged and never ends the start-up.
void run_migrations(Connection& connection);

Result<int> schema_version(Connection& connection);

// Every table the schema makes.
extern const std::array<std::string_view, 14> kHistoryTables;

// Whether an existing file's schema is this program's, at a version not above ours: each table of one of
// our names has, once the schema batch and the upgrade steps above its version have run, every column of
// ours and no column more that an insert must name, no view or index bears one of our table names, and no
// table or view one of the schema batch's index names. Whatever else it holds (tables, views and indexes
// of other names, indexes of our index names, triggers of any name) is kept and does not count.
struct HistoryFileFit {
    enum class Verdict { ours, foreign, newer };
    Verdict verdict = Verdict::ours;
    std::string detail;  // for the log: the table, column or entry that is not ours, or the file's version
};
HistoryFileFit fit_of_history_file(const FileSchema& schema);

// Indexes for the time-window reads of the latency and live-snapshot tables (created by apply_schema).
extern const std::array<std::string_view, 2> kWindowIndexes;

}  // namespace pathlyra::store
