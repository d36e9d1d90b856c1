#pragma once
// A small RAII layer over SQLite: one connection per operation, statements with bound parameters only,
// and column reads that check the stored type before they read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pathlyra::store {

class Statement;

// Reads an existing database file's schema without writing anything; fails, with the database's message,
// only when the file is not a database or is damaged, not for a passing condition such as a busy lock.
Status check_not_damaged(const std::string& path);

// An existing database file's schema as it lies on disk.
struct FileColumn {
    std::string name;
    bool required = false;  // NOT NULL without a default: an insert that leaves it out fails
};
struct FileTable {
    std::string name;
    std::vector<FileColumn> columns;  // generated and hidden columns left out
};
struct FileEntry {
    std::string type;  // "view" or "index"
    std::string name;
};
struct FileSchema {
    std::int64_t user_version = 0;
    std::vector<FileTable> tables;  // the library's own tables left out
    std::vector<FileEntry> views_and_indexes;
};
struct FileSchemaFailure {
    bool damaged = false;  // not a database, or a damaged one; else the file could not be opened
    std::string message;   // the database's
};
// Reads it without locking or writing anything, so that not even a log file appears beside it. With
// `through_log` the write-ahead log a stopped writer left is read too (the library may then add its
// shared-memory file beside it), waiting up to `busy_timeout_ms` while another connection holds the file.
std::expected<FileSchema, FileSchemaFailure> read_file_schema(const std::string& path, bool through_log,
                                                              int busy_timeout_ms);

class Connection {
  public:
    // Read-write, created when missing. Errors carry the database's message alone.
    static Result<Connection> open(const std::string& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Status set_busy_timeout(int milliseconds);
    // The highest parameter number a statement may use (lowering the library's own limit only).
    void limit_parameter_numbers(int highest);
    // Runs statements without parameters (a batch is allowed); the error is the database's message.
    Status exec(const std::string& sql);
    Result<Statement> prepare(std::string_view sql);
    // Prepares, binds the values to ?1, ?2, ... and steps to the end; the error is the database's message.
    template <class... Values>
    Status run(std::string_view sql, const Values&... values);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    std::string message() const;
    // The last call failed because another connection held a lock it needed.
    bool last_error_was_busy() const;

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

enum class StepResult { Row, Done };

class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in "?1".
    Status bind(int index, std::nullptr_t);
    Status bind(int index, std::int64_t value);
    Status bind(int index, std::uint64_t value);  // refused above the 64-bit signed range
    Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Status bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
    Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Status bind(int index, double value);
    Status bind(int index, std::string_view text);
    Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    template <class T>
    Status bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }

    // Binds the values to ?1, ?2, ... in order; stops at the first failure.
    template <class... Values>
    Status bind_all(const Values&... values) {
        Status status;
        int index = 0;
        (void)((status = bind(++index, values), status.has_value()) && ...);
        return status;
    }

    Result<StepResult> step();
    // Makes the statement ready to run again with new bindings.
    void reset();
    // Steps a statement that returns no rows (or whose rows are not wanted) to its end.
    Status run();

    // Typed column reads: the stored type is checked first; a mismatch is an error naming the column.
    bool is_null(int column) const;
    // Whether the column holds TEXT with exactly these bytes; read in place, nothing copied.
    bool text_is(int column, std::string_view expected) const;
    Result<std::int64_t> integer(int column) const;  // INTEGER only
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    Result<double> real(int column) const;  // REAL, or INTEGER widened
    Result<std::optional<double>> optional_real(int column) const;
    Result<std::string> text(int column) const;  // TEXT only
    Result<std::optional<std::string>> optional_text(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    std::string type_error(int column, std::string_view expected) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// A deferred transaction that rolls back unless committed.
class Transaction {
  public:
    static Result<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Status commit();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

template <class... Values>
Status Connection::run(std::string_view sql, const Values&... values) {
    auto statement = prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(values...); !bound) return bound;
    return statement->run();
}

}  // namespace pathlyra::store
