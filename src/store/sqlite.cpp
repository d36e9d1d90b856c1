/*
 * Wraps SQLite handles in owning types and turns result codes into Result and Status values.
 * Connection::prepare makes a Statement, which is bound, stepped and then read column by column; a
 * Transaction brackets such work on a Connection it only points to. Error text comes from the
 * handle's latest failure, so it is copied before another call on that handle can replace it. Two
 * free functions stand apart: they open a file read-only on a handle of their own, look at its
 * schema and close it again.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <utility>

namespace pathlyra::store {

namespace {

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

// Opening alone does not read the file, so counting the rows of sqlite_master is what makes SQLite
// parse the header and the schema. A busy lock or a missing file also ends in an error code, but
// only the two codes tested at the end become a failure.
Status check_not_damaged(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    // Copied before the finalize and close below, which may change or free the text. The handle is
    // null only when SQLite could not allocate it.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The low byte is the primary code: an extended code such as 267 becomes 11, which is
    // SQLITE_CORRUPT. A step that found its row gives 100 and matches neither test.
    int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return fail(std::move(message));
    return {};
}

namespace {

// A path as a URI's path: every byte but the unreserved ones and "/" percent-encoded.
std::string uri_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unescaped, a "?" in a file name would start the URI's query and a "#" its fragment. "/a
    // b?.db" becomes "/a%20b%3F.db". The bytes are taken as unsigned because isalnum and the index
    // c >> 4 both need values from 0 to 255.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// One statement's rows of `width` text columns, or the database's failure.
Status read_rows(sqlite3* db, const char* sql, const std::string* bound, int width,
                 std::vector<std::vector<std::string>>& out) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK && bound)
        rc = sqlite3_bind_text(statement, 1, bound->c_str(), static_cast<int>(bound->size()),
                               SQLITE_TRANSIENT);
    // A failed prepare or bind skips the loop and falls to the test for SQLITE_DONE below, so one
    // check covers every failure. Rows read before a failing step stay in the output.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) continue;
        auto& row = out.emplace_back();
        for (int column = 0; column < width; ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            // A NULL column becomes an empty string, so callers cannot tell the two apart.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    return {};
}

}  // namespace

// The log choice decides the URI: immutable reads the main file alone, so tables that are still
// only in the write-ahead log stay unseen, while mode=ro reads the log as well. Tables are listed
// first and their columns are then queried one table at a time.
std::expected<FileSchema, FileSchemaFailure> read_file_schema(const std::string& path, bool through_log,
                                                              int busy_timeout_ms) {
    // Immutable: no lock, no shared memory and no log are looked for or made.
    std::string uri = "file:" + uri_path(path) + (through_log ? "?mode=ro" : "?immutable=1");
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // Takes message and code from the handle before closing it. The code passed in counts only
    // when there is no handle, which is why the later calls can pass a plain SQLITE_ERROR and
    // still report damage correctly.
    const auto failure = [&](int code) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        int primary = (db ? sqlite3_errcode(db) : code) & 0xFF;
        sqlite3_close(db);
        return std::unexpected(
            FileSchemaFailure{primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT, std::move(message)});
    };
    if (rc != SQLITE_OK) return failure(rc);
    // A program still using the file (the same one started twice) holds it a moment while it ends.
    sqlite3_busy_timeout(db, busy_timeout_ms);
    FileSchema schema;
    std::vector<std::vector<std::string>> version, entries, tables;
    // In LIKE an underscore matches any character, so it is escaped: "sqlite_sequence" is left out
    // but a table named "sqlitedata" is kept.
    if (!read_rows(db, "PRAGMA user_version", nullptr, 1, version) ||
        !read_rows(db, "SELECT type, name FROM sqlite_master WHERE type IN ('view', 'index')", nullptr, 2,
                   entries) ||
        !read_rows(db,
                   "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                   "ESCAPE '\\'",
                   nullptr, 1, tables))
        return failure(SQLITE_ERROR);
    schema.user_version = version.empty() ? 0 : std::strtoll(version.front().front().c_str(), nullptr, 10);
    for (auto& entry : entries)
        schema.views_and_indexes.push_back({std::move(entry[0]), std::move(entry[1])});
    for (auto& table : tables) {
        std::vector<std::vector<std::string>> columns;
        // The second column is 1 only for NOT NULL without a default, and is read back as the text
        // "1". The table name is bound as a parameter, so it needs no quoting.
        if (!read_rows(db,
                       "SELECT name, \"notnull\" AND dflt_value IS NULL FROM pragma_table_xinfo(?1) "
                       "WHERE hidden = 0",
                       &table.front(), 2, columns))
            return failure(SQLITE_ERROR);
        // The name is moved out only now, because the query above still needed it.
        FileTable& read = schema.tables.emplace_back(FileTable{std::move(table.front()), {}});
        for (auto& column : columns) read.columns.push_back({std::move(column[0]), column[1] == "1"});
    }
    sqlite3_close(db);
    return schema;
}

// Without SQLite's own mutex, a connection must not be used by two threads at once. A failed open
// can still leave a handle, which has to be closed after its message is copied.
Result<Connection> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return fail(std::move(message));
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The v2 close puts off freeing the database until its last statement is finalized, so a
        // Statement may be destroyed after its Connection.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

void Connection::limit_parameter_numbers(int highest) {
    sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, highest);
}

bool Connection::last_error_was_busy() const {
    // Extended codes are switched on in open, so the low byte is compared: SQLITE_BUSY_SNAPSHOT,
    // 517, gives 5, which is SQLITE_BUSY. Ask before the next call on this connection, as that
    // replaces the code.
    return (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_BUSY;
}

Status Connection::set_busy_timeout(int milliseconds) {
    // Zero or a negative time turns waiting off, and a locked database then fails at once.
    if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(message());
    return {};
}

Status Connection::exec(const std::string& sql) {
    // A batch stops at its first error, and statements already run keep their effect unless a
    // transaction surrounds them.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(message());
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled and the rest is ignored; batches belong in
    // exec. The length is passed, so the view need not end in a zero byte.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return fail(message());
    }
    return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
int Connection::changes() const {
    return sqlite3_changes(db_);
}
std::string Connection::message() const {
    return sqlite3_errmsg(db_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return {};
}

Status Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return {};
}

Status Statement::bind(int index, std::uint64_t value) {
    // The largest value accepted is 9223372036854775807. One more would turn negative in the cast
    // below, so it is refused with a message of its own.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("value " + std::to_string(value) + " of parameter " + std::to_string(index) +
                    " does not fit a 64-bit integer column");
    }
    return bind(index, static_cast<std::int64_t>(value));
}

Status Statement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return {};
}

Status Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
    // step. A view whose data pointer is null binds NULL, not empty text.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        return fail(sqlite3_errmsg(db_));
    }
    return {};
}

Result<StepResult> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return StepResult::Row;
    if (rc == SQLITE_DONE) return StepResult::Done;
    return fail(sqlite3_errmsg(db_));
}

void Statement::reset() {
    // The returned code only repeats the last step's failure, so it is dropped. Bindings survive a
    // reset, hence the separate clearing, after which each parameter is NULL until bound again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Does not reset at the end: call reset before binding again, since SQLite refuses to bind to a
// statement that has been stepped.
Status Statement::run() {
    for (;;) {
        auto stepped = step();
        if (!stepped) return fail(stepped.error());
        if (*stepped == StepResult::Done) return {};
    }
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// Sizes are bytes, not characters, and differing ones settle the answer before any content is
// compared.
bool Statement::text_is(int column, std::string_view expected) const {
    // A TEXT value is neither converted by asking its length first nor by reading it after.
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT ||
        static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)) != expected.size())
        return false;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data && std::string_view(data, expected.size()) == expected;
}

std::string Statement::type_error(int column, std::string_view expected) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return "invalid column type " + std::string(type_name(sqlite3_column_type(stmt_, column))) +
           " at index " + std::to_string(column) + " (" + (name ? name : "?") + "), expected " +
           std::string(expected);
}

// SQLite would convert the text "12" to 12 here; the type check refuses it instead.
Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column, "INTEGER"));
    return sqlite3_column_int64(stmt_, column);
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>();
    auto value = integer(column);
    if (!value) return fail(value.error());
    return std::optional<std::int64_t>(*value);
}

// A whole number may be stored as INTEGER, so 5 reads as 5.0. Beyond 2^53 widening can round:
// 9007199254740993 becomes 9007199254740992.
Result<double> Statement::real(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, column);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
    return fail(type_error(column, "REAL"));
}

Result<std::optional<double>> Statement::optional_real(int column) const {
    if (is_null(column)) return std::optional<double>();
    auto value = real(column);
    if (!value) return fail(value.error());
    return std::optional<double>(*value);
}

Result<std::string> Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column, "TEXT"));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The stored length is used, so zero bytes inside the text are kept.
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>();
    auto value = text(column);
    if (!value) return fail(value.error());
    return std::optional<std::string>(std::move(*value));
}

// Deferred means no lock is taken until the first read or write, so a busy failure can come from a
// later statement. The Connection must stay at its address while the transaction is open, and a
// second begin on it fails.
Result<Transaction> Transaction::begin(Connection& connection) {
    if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return fail(begun.error());
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    // An unfinished transaction is rolled back; the rollback's own failure changes nothing for the caller.
    if (connection_) (void)connection_->exec("ROLLBACK");
}

Status Transaction::commit() {
    auto committed = connection_->exec("COMMIT");
    if (!committed) return committed;  // the destructor rolls back
    // Clearing the pointer keeps the destructor from rolling back, and also means commit must not
    // be called again after it succeeds.
    connection_ = nullptr;
    return {};
}

}  // namespace pathlyra::store
